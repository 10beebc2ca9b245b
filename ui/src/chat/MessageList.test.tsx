import { useDialogQueue } from '../dialogs/appDialogs';
import { useSettingsStore } from '../stores/settingsStore';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MessageList, type MessageListProps } from './MessageList';
import { messageListProps } from '../test/messageListProps';
import { downloadAttachment } from './MessageAttachments';
import type { Message } from './types';

vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => (k: string) => k,
}));
const invokeMock = vi.fn();
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => invokeMock(...a) }));

beforeEach(() => {
  invokeMock.mockReset();
});

const day = (d: number, h: number) => new Date(2026, 2, d, h).getTime();
const msg = (id: string, role: 'user' | 'assistant', ts: number, extra: Partial<Message> = {}): Message => ({
  id,
  role,
  content: `text ${id}`,
  timestamp: ts,
  ...extra,
});

function renderList(over: Partial<MessageListProps>) {
  const props = messageListProps(over);
  return { ...render(<MessageList {...props} />), props };
}

test('empty state only without messages and streaming text', () => {
  const a = renderList({});
  expect(a.container.querySelector('.empty-state')).toBeTruthy();
  a.unmount();
  const b = renderList({ streamingText: '' });
  expect(b.container.querySelector('.empty-state')).toBeNull();
  expect(b.container.querySelector('.cursor-blink')).toBeTruthy();
});

test('date separators under a fake clock', () => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2026, 2, 10, 12));
  const { container } = renderList({
    messages: [msg('1', 'user', day(8, 9)), msg('2', 'assistant', day(9, 9)), msg('3', 'user', day(9, 20)), msg('4', 'assistant', day(10, 8))],
  });
  const seps = [...container.querySelectorAll('.date-separator')].map((s) => s.textContent);
  expect(seps).toEqual(['2026-03-08', 'chat.yesterday', 'chat.today']);
  vi.useRealTimers();
});

test('avatars, push label, retry only on the last assistant message, AI label', () => {
  const { container } = renderList({
    messages: [
      msg('1', 'assistant', day(9, 1)),
      msg('2', 'assistant', day(9, 2), { isPush: true }),
      msg('3', 'user', day(9, 3)),
      msg('4', 'assistant', day(9, 4), { skillsInvoked: [{ name: 'weather' }, { name: 'bt', output: { open_backtest_workstation: true } }] }),
    ],
  });
  const rows = [...container.querySelectorAll('.message')];
  const states = rows.map((r) => r.querySelector('.assistant-avatar')?.getAttribute('data-state') ?? null);
  expect(states).toEqual(['idle', null, null, 'idle']);
  expect(rows[1].querySelector('.message-proactive-label')!.textContent).toBe('chat.agentPush');
  expect(screen.getAllByTitle('chat.retry').length).toBe(1);
  expect(rows[3].querySelector('[title="chat.retry"]')).toBeTruthy();
  expect([...rows[3].querySelectorAll('.skill-tag')].map((s) => s.textContent)).toEqual(['weather', 'bt']);
  expect(rows[3].querySelector('.backtest-action-btn')!.textContent).toBe('chat.backtestLink');
  expect(container.querySelectorAll('.ai-label').length).toBe(3);
});

test('retry is hidden while a reply streams; the streaming row thinks', () => {
  const { container } = renderList({ messages: [msg('1', 'user', day(9, 1)), msg('2', 'assistant', day(9, 2))], streamingText: 'par' });
  expect(screen.queryByTitle('chat.retry')).toBeNull();
  // last message is the assistant's: the streaming row gets an empty slot
  const last = [...container.querySelectorAll('.message')].pop()!;
  expect(last.querySelector('.assistant-avatar')).toBeNull();
  expect(last.textContent).toContain('par');
});

test.each([
  [true, 1, 'thinking'],
  [false, 0, 'idle'],
])('a streaming reply still coming (%s) has %i typing cursors and a %s avatar; its text stays', (streamLive, cursors, state) => {
  const { container } = renderList({ messages: [msg('1', 'user', day(9, 1))], streamingText: 'half a reply', streamLive });
  const row = container.querySelector('[data-testid="streaming"]')!;
  expect(row.textContent).toContain('half a reply');
  expect(row.querySelectorAll('.cursor-blink')).toHaveLength(cursors);
  expect(row.querySelector('.assistant-avatar')!.getAttribute('data-state')).toBe(state);
});

test('Escape closes the message menu and nothing behind it', () => {
  const behind = vi.fn();
  window.addEventListener('keydown', behind);
  const { container } = renderList({ messages: [msg('1', 'assistant', day(9, 1))] });
  fireEvent.contextMenu(container.querySelector('.message')!, { clientX: 10, clientY: 20 });
  expect(container.querySelector('.context-menu')).not.toBeNull();
  act(() => void fireEvent.keyDown(document.body, { key: 'Escape' }));
  expect(container.querySelector('.context-menu')).toBeNull();
  expect(behind).not.toHaveBeenCalled();
  window.removeEventListener('keydown', behind);
});

test('skill indicator carries the thinking avatar after a user message', () => {
  const { container } = renderList({
    messages: [msg('1', 'user', day(9, 1))],
    streamingText: '',
    activeSkill: { name: 's', description: 'Looking up' },
  });
  const ind = container.querySelector('.skill-indicator')!.closest('.message')!;
  expect(ind.querySelector('.assistant-avatar')!.getAttribute('data-state')).toBe('thinking');
  expect(ind.textContent).toContain('Looking up');
  const stream = [...container.querySelectorAll('.message')].pop()!;
  expect(stream.querySelector('.assistant-avatar')).toBeNull();
});

test('context menu quotes the message and closes on any click', () => {
  const { container, props } = renderList({ messages: [msg('1', 'assistant', day(9, 1))] });
  fireEvent.contextMenu(container.querySelector('.message')!, { clientX: 10, clientY: 20 });
  fireEvent.click(screen.getByText('chat.quoteReply'));
  expect(props.onQuoteReply).toHaveBeenCalledWith('text 1');
  expect(container.querySelector('.context-menu')).toBeNull();
});

test('scrolling near the top asks for more while hasMore', () => {
  const { container, props } = renderList({ messages: [msg('1', 'user', day(9, 1))], hasMore: true });
  expect(container.querySelector('.load-more-indicator')).toBeTruthy();
  const list = container.querySelector('.message-list')!;
  (list as HTMLElement).scrollTop = 50;
  fireEvent.scroll(list);
  expect(props.onLoadMore).toHaveBeenCalledTimes(1);
});

test('file card shows KB and downloads under a safe base name', async () => {
  invokeMock.mockResolvedValue('/home/u/Downloads/evil.sh');
  const log = vi.spyOn(console, 'log').mockImplementation(() => {});
  const { container } = renderList({
    messages: [msg('1', 'assistant', day(9, 1), { attachments: [{ id: 'a', url: '/f/x', name: '..%2F..%2Fevil.sh', size: 2048, mimeType: 'text/plain', type: 'file' }] })],
  });
  const card = container.querySelector('.attachment-file-card')!;
  expect(card.textContent).toContain('2.0 KB');
  expect(card.textContent).toContain('../../evil.sh');
  await act(async () => {
    fireEvent.click(card);
  });
  expect(invokeMock).toHaveBeenCalledWith('download_file', { url: 'http://srv/f/x', fileName: 'evil.sh' });
  // The notice is the page's own dialog, not the web engine's alert.
  expect(useDialogQueue.getState().queue.map((d) => [d.kind, d.text])).toEqual([['notice', 'Saved to /home/u/Downloads/evil.sh']]);
  useDialogQueue.setState({ queue: [] });
  log.mockRestore();
});

test('a failed download says why and opens the address in the browser', async () => {
  useSettingsStore.setState({ locale: 'en' });
  const missing = 'Save failed: the Downloads folder /home/u/Downloads does not exist';
  invokeMock.mockImplementation((cmd: string) => (cmd === 'download_file' ? Promise.reject(missing) : Promise.resolve(null)));
  const err = vi.spyOn(console, 'error').mockImplementation(() => {});
  await downloadAttachment('https://cdn/x.pdf', 'x.pdf');
  expect(invokeMock).toHaveBeenCalledWith('plugin:shell|open', { path: 'https://cdn/x.pdf' });
  expect(err).toHaveBeenCalledWith('[Download] Failed:', missing);
  expect(useDialogQueue.getState().queue.map((d) => [d.kind, d.text])).toEqual([
    ['notice', `Could not save the file: ${missing}. It opens in your browser instead.`],
  ]);
  useDialogQueue.setState({ queue: [] });
  err.mockRestore();
});

test('a link the system cannot open is told to the user in words', async () => {
  useSettingsStore.setState({ locale: 'en' });
  invokeMock.mockImplementation((cmd: string) =>
    cmd === 'download_file' ? Promise.reject('Download failed: HTTP 404 Not Found') : Promise.reject('Failed to start xdg-open: No such file or directory'),
  );
  const err = vi.spyOn(console, 'error').mockImplementation(() => {});
  await downloadAttachment('https://cdn/x.pdf', 'x.pdf');
  await act(async () => {});
  expect(useDialogQueue.getState().queue.map((d) => d.text)).toEqual([
    'Could not save the file: Download failed: HTTP 404 Not Found. It opens in your browser instead.',
    'Could not open https://cdn/x.pdf: Failed to start xdg-open: No such file or directory',
  ]);
  useDialogQueue.setState({ queue: [] });
  err.mockRestore();
});
