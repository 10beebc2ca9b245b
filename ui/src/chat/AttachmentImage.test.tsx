import { act, fireEvent, render } from '@testing-library/react';
import { AttachmentImage } from './AttachmentImage';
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

test('a failed image is shown from its fetched bytes; the blob is revoked on a new source', async () => {
  invokeMock.mockResolvedValue(['image/png', [137, 80, 78, 71]]);
  const { container, rerender } = render(<AttachmentImage src="http://h/a.png" />);
  await act(async () => {
    fireEvent.error(container.querySelector('img')!);
  });
  expect(invokeMock).toHaveBeenCalledWith('fetch_image_bytes', { url: 'http://h/a.png' });
  expect(container.querySelector('img')!.getAttribute('src')).toBe('blob:test/1');

  rerender(<AttachmentImage src="http://h/b.png" />);
  expect(container.querySelector('img')!.getAttribute('src')).toBe('http://h/b.png');
  expect(revoked).toEqual(['blob:test/1']);
});

test('an image failing again, or whose bytes cannot be fetched, disappears', async () => {
  invokeMock.mockResolvedValueOnce(['image/png', [1]]);
  const { container, unmount } = render(<AttachmentImage src="http://h/a.png" />);
  await act(async () => {
    fireEvent.error(container.querySelector('img')!);
  });
  await act(async () => {
    fireEvent.error(container.querySelector('img')!);
  });
  expect(container.querySelector('img')).toBeNull();
  unmount();
  expect(revoked).toEqual(['blob:test/1']);

  invokeMock.mockRejectedValueOnce('HTTP 404 Not Found');
  const r2 = render(<AttachmentImage src="http://h/c.png" />);
  await act(async () => {
    fireEvent.error(r2.container.querySelector('img')!);
  });
  expect(r2.container.querySelector('img')).toBeNull();
});

// Showing a message makes no request to an address other than the
// service's own origin (scheme, host and port) or the page itself.
test.each([
  ['https://evil.example/leak?q=secret', 'evil.example', false],
  ['http://h:8080/a.png', 'h:8080', false],
  ['https://h/a.png', 'h', false],
  ['http://127.0.0.1:9/a.png', '127.0.0.1:9', false],
  ['http://h/a.png', '', true],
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
  invokeMock.mockRejectedValueOnce("Fetch refused: images are fetched only from the service's own address");
  invokeMock.mockResolvedValueOnce(['image/png', [1]]);
  const { container } = render(<AttachmentImage src="http://h/a.png" />);
  await act(async () => {
    fireEvent.error(container.querySelector('img')!);
  });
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
