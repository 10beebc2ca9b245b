import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryPanel, daysTogether, formatUpdateTime } from './MemoryPanel';

const h = vi.hoisted(() => ({
  session: {} as Record<string, unknown>,
  invoke: vi.fn(),
}));
vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => (k: string, p?: Record<string, unknown>) => (p ? `${k}:${JSON.stringify(p)}` : k),
}));
vi.mock('../stores/session', () => ({ useSession: () => h.session }));
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => h.invoke(...a) }));

const base = { serverUrl: 'ws://srv:3100/ws', authToken: 'tok', mode: 'builtin', isLoggedIn: true, createdAt: null, userId: 'u', locale: 'en' };

beforeEach(() => {
  h.invoke.mockReset();
  h.session = { ...base };
});

async function openPanel() {
  const onClose = vi.fn();
  const utils = render(<MemoryPanel onClose={onClose} />);
  await act(async () => {});
  return { ...utils, onClose };
}

test('mode other than builtin: only the external notice, no request', async () => {
  h.session = { ...base, mode: 'copaw' };
  const { container } = await openPanel();
  expect(container.textContent).toContain('memory.externalAgent');
  expect(h.invoke).not.toHaveBeenCalled();
});

test('signed in without a token keeps loading and asks nothing', async () => {
  h.session = { ...base, authToken: '' };
  const { container } = await openPanel();
  expect(container.querySelector('.memory-loading')).toBeTruthy();
  expect(h.invoke).not.toHaveBeenCalled();
});

test.each([
  ['{"ok":true}', 'empty'],
  ['{"ok":false,"error":"x"}', 'failed'],
  ['<html>', 'failed'],
  ['(command fails)', 'failed'],
  ['{"ok":true,"data":{"content":"likes tea","updatedAt":"2026-03-01T10:00:00Z"}}', 'content'],
])('load answer %s shows %s', async (answer, state) => {
  h.invoke.mockImplementation(async (cmd: string) => {
    if (cmd === 'http_fetch' && answer === '(command fails)') throw 'Request failed: refused';
    return answer;
  });
  const err = vi.spyOn(console, 'error').mockImplementation(() => {});
  const { container } = await openPanel();
  expect(h.invoke).toHaveBeenCalledWith('http_fetch', { url: 'http://srv:3100/memory', method: 'GET', body: null, authToken: 'tok' });
  if (state === 'empty') {
    expect(container.querySelector('.memory-empty')!.textContent).toContain('memory.empty');
  } else if (state === 'failed') {
    // A failure is said as one, never shown as an empty memory, and nothing can overwrite the unread memory.
    expect(container.querySelector('.memory-error')!.textContent).toBe('memory.loadFailed');
    expect(container.querySelector('.memory-empty')).toBeNull();
    expect(container.querySelector('.memory-edit')).toBeNull();
    expect(err).toHaveBeenCalledWith('[memoryApi] fetchMemory error:', expect.anything());
  } else {
    expect(container.querySelector('.memory-text')!.textContent).toBe('likes tea');
    expect(container.textContent).toContain('memory.charCount:{"count":9}');
    expect(container.textContent).toContain('memory.updatedAt');
  }
  err.mockRestore();
});

test('an update time the parser rejects is not shown', async () => {
  h.invoke.mockResolvedValue('{"ok":true,"data":{"content":"a","updatedAt":"yesterday-ish"}}');
  const { container } = await openPanel();
  expect(container.textContent).not.toContain('Invalid Date');
  expect(container.textContent).not.toContain('memory.updatedAt');
  expect(formatUpdateTime('nope')).toBe('');
  expect(formatUpdateTime('')).toBe('');
});

test('edit, save success shows the new content and the saved mark', async () => {
  h.invoke.mockResolvedValueOnce('{"ok":true,"data":{"content":"old","updatedAt":"2026-03-01T10:00:00Z"}}');
  const { container } = await openPanel();
  fireEvent.click(screen.getByText('memory.edit'));
  const area = container.querySelector('textarea')!;
  expect(area.value).toBe('old');
  fireEvent.change(area, { target: { value: 'new text' } });
  expect(container.textContent).toContain('memory.charCount:{"count":8}');
  h.invoke.mockResolvedValueOnce('{"ok":true,"data":{"updatedAt":"2026-03-02T10:00:00Z"}}');
  await act(async () => {
    fireEvent.click(screen.getByText('memory.save'));
  });
  expect(h.invoke).toHaveBeenLastCalledWith('http_fetch', {
    url: 'http://srv:3100/memory',
    method: 'PUT',
    body: JSON.stringify({ content: 'new text' }),
    authToken: 'tok',
  });
  expect(container.querySelector('.memory-text')!.textContent).toBe('new text');
  expect(container.textContent).toContain('memory.saveSuccess');
});

test('saving an empty text shows the empty state', async () => {
  h.invoke.mockResolvedValueOnce('{"ok":true,"data":{"content":"old","updatedAt":""}}');
  const { container } = await openPanel();
  fireEvent.click(screen.getByText('memory.edit'));
  fireEvent.change(container.querySelector('textarea')!, { target: { value: '' } });
  h.invoke.mockResolvedValueOnce('{"ok":true}');
  await act(async () => {
    fireEvent.click(screen.getByText('memory.save'));
  });
  expect(h.invoke).toHaveBeenLastCalledWith('http_fetch', expect.objectContaining({ body: '{"content":""}' }));
  expect(container.querySelector('.memory-empty')).toBeTruthy();
});

test.each([['{"ok":false,"error":"too long"}'], ['not json']])('a refused save (%s) keeps the editor and shows saveFailed', async (answer) => {
  h.invoke.mockResolvedValueOnce('{"ok":true,"data":{"content":"old","updatedAt":""}}');
  const { container } = await openPanel();
  fireEvent.click(screen.getByText('memory.edit'));
  fireEvent.change(container.querySelector('textarea')!, { target: { value: 'kept' } });
  h.invoke.mockResolvedValueOnce(answer);
  await act(async () => {
    fireEvent.click(screen.getByText('memory.save'));
  });
  expect(container.querySelector('textarea')!.value).toBe('kept');
  expect(container.querySelector('.memory-error')!.textContent).toBe('memory.saveFailed');
  expect(container.textContent).not.toContain('too long');
});

test('cancel drops the edited text', async () => {
  h.invoke.mockResolvedValueOnce('{"ok":true,"data":{"content":"old","updatedAt":""}}');
  const { container } = await openPanel();
  fireEvent.click(screen.getByText('memory.edit'));
  fireEvent.change(container.querySelector('textarea')!, { target: { value: 'zzz' } });
  fireEvent.click(screen.getByText('memory.cancel'));
  expect(container.querySelector('.memory-text')!.textContent).toBe('old');
});

test.each([
  [0, 1],
  [3_600_000, 1],
  [86_400_000 * 2.5, 2],
])('days together after %i ms is %i', (age, days) => {
  expect(daysTogether(1_000_000_000_000, 1_000_000_000_000 + age)).toBe(days);
});

test('the editor opens focused with the caret after the existing text', async () => {
  h.invoke.mockResolvedValueOnce('{"ok":true,"data":{"content":"Likes green tea","updatedAt":"2026-03-01T10:00:00Z"}}');
  const { container } = await openPanel();
  fireEvent.click(screen.getByText('memory.edit'));
  const area = container.querySelector('textarea')!;
  expect(document.activeElement).toBe(area);
  expect([area.selectionStart, area.selectionEnd]).toEqual([15, 15]);
});
