import { act, fireEvent, render } from '@testing-library/react';
import { AttachmentImage, SERVICE_IMAGE_MAX_BYTES } from './AttachmentImage';
import { useSettingsStore } from '../stores/settingsStore';
import { serviceLinked } from '../link/serviceLinked';

const invokeMock = vi.fn();
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => invokeMock(...a) }));

let made = 0;
const revoked: string[] = [];
beforeEach(() => {
  // The service these images come from.
  useSettingsStore.setState({ serverUrl: 'ws://h/ws', locale: 'en' });
  invokeMock.mockReset();
  made = 0;
  revoked.length = 0;
  (URL as any).createObjectURL = vi.fn(() => `blob:test/${++made}`);
  (URL as any).revokeObjectURL = vi.fn((u: string) => revoked.push(u));
});

const fetchMock = vi.fn();
vi.stubGlobal('fetch', (...a: unknown[]) => fetchMock(...a));
beforeEach(() => {
  fetchMock.mockReset();
});

const png = (status = 200) =>
  new Response(new Uint8Array([137, 80, 78, 71]), { status, headers: { 'content-type': 'image/png' } });
const OPAQUE_REDIRECT = { type: 'opaqueredirect', ok: false, status: 0, headers: new Headers() };

// Lets the page's fetch and its reading settle.
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

test('a service image is read by the page without following a redirect, never handed over by its address', async () => {
  fetchMock.mockImplementation(async () => png());
  const { container, rerender } = render(<AttachmentImage src="http://h/a.png" />);
  // Nothing shows the address itself, not even before the answer.
  expect(container.querySelector('img')).toBeNull();
  await settle();
  expect(fetchMock).toHaveBeenCalledTimes(1);
  expect(fetchMock.mock.calls[0][0]).toBe('http://h/a.png');
  expect(fetchMock.mock.calls[0][1]).toMatchObject({ redirect: 'manual' });
  expect(container.querySelector('img')!.getAttribute('src')).toBe('blob:test/1');
  expect(invokeMock).not.toHaveBeenCalled();

  rerender(<AttachmentImage src="http://h/b.png" />);
  expect(container.querySelector('img[src="http://h/b.png"]')).toBeNull();
  await settle();
  expect(container.querySelector('img')!.getAttribute('src')).toBe('blob:test/2');
  expect(revoked).toEqual(['blob:test/1']);
});

test.each([
  ['a redirect', async () => OPAQUE_REDIRECT],
  ['an error status', async () => png(500)],
  ['a refused or failed fetch', () => Promise.reject(new TypeError('Failed to fetch'))],
])('a service answer the page cannot take (%s) is fetched natively, hop by hop', async (_what, answer) => {
  fetchMock.mockImplementation(answer);
  invokeMock.mockResolvedValue(['image/png', [137, 80, 78, 71]]);
  const { container } = render(<AttachmentImage src="http://h/a.png" />);
  await settle();
  expect(invokeMock).toHaveBeenCalledWith('fetch_image_bytes', { url: 'http://h/a.png' });
  expect(container.querySelector('img')!.getAttribute('src')).toBe('blob:test/1');
});

// A service image whose redirect leaves the service's origin waits for a
// click like any other image from elsewhere, naming where it leads.
test('a service image moved to another origin is a placeholder until clicked', async () => {
  fetchMock.mockImplementation(async () => OPAQUE_REDIRECT);
  invokeMock.mockRejectedValue('Fetch stopped: the image moved to https://cdn.example/x.png?sig=1');
  const { container } = render(<AttachmentImage src="http://h/a.png" />);
  await settle();
  expect(container.querySelector('img')).toBeNull();
  const placeholder = container.querySelector('.remote-image') as HTMLElement;
  expect(placeholder.textContent).toBe('Image from cdn.example. Click to load it');
  expect(placeholder.title).toBe('https://cdn.example/x.png?sig=1');
  act(() => placeholder.click());
  expect(container.querySelector('img')!.getAttribute('src')).toBe('https://cdn.example/x.png?sig=1');
  // It failing is the end: nothing is fetched again.
  await act(async () => {
    fireEvent.error(container.querySelector('img')!);
  });
  expect(container.querySelector('img')).toBeNull();
  expect(invokeMock).toHaveBeenCalledTimes(1);
  expect(fetchMock).toHaveBeenCalledTimes(1);
});

test('an image failing again, or whose bytes cannot be fetched, or too large, disappears', async () => {
  fetchMock.mockImplementation(async () => png(500));
  invokeMock.mockResolvedValueOnce(['image/png', [1]]);
  const { container, unmount } = render(<AttachmentImage src="http://h/a.png" />);
  await settle();
  expect(container.querySelector('img')!.getAttribute('src')).toBe('blob:test/1');
  await act(async () => {
    fireEvent.error(container.querySelector('img')!);
  });
  expect(container.querySelector('img')).toBeNull();
  unmount();
  expect(revoked).toEqual(['blob:test/1']);

  invokeMock.mockRejectedValueOnce('HTTP 404 Not Found');
  const r2 = render(<AttachmentImage src="http://h/c.png" />);
  await settle();
  expect(r2.container.querySelector('img')).toBeNull();

  fetchMock.mockImplementation(
    async () =>
      new Response(new Uint8Array([1]), {
        status: 200,
        headers: { 'content-type': 'image/png', 'content-length': String(SERVICE_IMAGE_MAX_BYTES + 1) },
      }),
  );
  const r3 = render(<AttachmentImage src="http://h/d.png" />);
  await settle();
  expect(r3.container.querySelector('img')).toBeNull();
  expect(invokeMock).toHaveBeenCalledTimes(2);
});

// Showing a message makes no request to an address other than the
// service's own origin (scheme, host and port) or the page itself.
test.each([
  ['https://evil.example/leak?q=secret', 'evil.example', false],
  ['http://h:8080/a.png', 'h:8080', false],
  ['https://h/a.png', 'h', false],
  ['http://127.0.0.1:9/a.png', '127.0.0.1:9', false],
  ['data:image/png;base64,iVBORw0KGgo=', '', true],
  ['/avatar/happy.jpg', '', true],
])('image %s: placeholder naming "%s" until clicked, else shown at once', async (src, host, direct) => {
  const { container } = render(<AttachmentImage src={src} />);
  if (direct) {
    expect(container.querySelector('img')!.getAttribute('src')).toBe(src);
    expect(container.querySelector('.remote-image')).toBeNull();
    return;
  }
  expect(container.querySelector('img')).toBeNull();
  const placeholder = container.querySelector('.remote-image') as HTMLElement;
  expect(placeholder.textContent).toBe(`Image from ${host}. Click to load it`);
  act(() => placeholder.click());
  expect(container.querySelector('img')!.getAttribute('src')).toBe(src);
  // A clicked image from elsewhere that fails is not fetched natively.
  await act(async () => {
    fireEvent.error(container.querySelector('img')!);
  });
  expect(container.querySelector('img')).toBeNull();
  expect(invokeMock).not.toHaveBeenCalled();
});

test('a service image refused before the link is up is fetched again once it connects', async () => {
  fetchMock.mockImplementation(async () => png(500));
  invokeMock.mockRejectedValueOnce("Fetch refused: images are fetched only from the service's own address");
  invokeMock.mockResolvedValueOnce(['image/png', [1]]);
  const { container } = render(<AttachmentImage src="http://h/a.png" />);
  await settle();
  expect(container.querySelector('img')).toBeNull();
  await act(async () => {
    serviceLinked();
  });
  expect(invokeMock).toHaveBeenCalledTimes(2);
  expect(container.querySelector('img')!.getAttribute('src')).toBe('blob:test/1');
  // Connecting again asks nothing more.
  await act(async () => {
    serviceLinked();
  });
  expect(invokeMock).toHaveBeenCalledTimes(2);
});
