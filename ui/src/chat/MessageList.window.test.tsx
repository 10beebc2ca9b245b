// A long conversation in the message list: only the newest rows are in the
// page, older ones come back on scrolling up before storage is asked, and a
// streamed chunk does not render the stored rows again.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MessageList, ROW_WINDOW } from './MessageList';
import { messageListProps } from '../test/messageListProps';
import type { Message } from './types';

vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => (k: string) => k,
}));
vi.mock('../native/ipc', () => ({ invoke: vi.fn() }));
// Counts how often the rows' avatars render (one per assistant row here).
const avatarRenders = vi.hoisted(() => ({ n: 0 }));
vi.mock('../shared/AssistantAvatar', () => ({
  AssistantAvatar: () => {
    avatarRenders.n++;
    return <div className="assistant-avatar" />;
  },
}));

const longMessages = (n: number): Message[] =>
  Array.from({ length: n }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 ? 'assistant' : 'user',
    content: `message ${i} `.padEnd(6000, 'x'),
    timestamp: 1_700_000_000_000 + i * 1000,
  }));

const props = messageListProps;

const rowIds = (c: HTMLElement) =>
  [...c.querySelectorAll('[data-testid="message"]')].map((r) => r.textContent!.match(/message (\d+)/)![1]);

async function scrollToTop(c: HTMLElement) {
  const box = c.querySelector('.message-list')!;
  box.scrollTop = 0;
  await act(async () => { fireEvent.scroll(box); });
}

test('500 long messages: the newest rows in the page, older ones back on scrolling up, then storage', async () => {
  const messages = longMessages(500);
  const p = props({ messages, hasMore: true });
  const { container, rerender } = render(<MessageList {...p} />);
  expect(rowIds(container)).toHaveLength(ROW_WINDOW);
  expect(rowIds(container).at(-1)).toBe('499');
  expect(screen.getByText('chat.loadMore')).toBeTruthy();
  for (let shown = ROW_WINDOW; shown < 500; shown += 50) {
    await scrollToTop(container);
    expect(rowIds(container)).toHaveLength(Math.min(500, shown + 50));
    expect(p.onLoadMore).not.toHaveBeenCalled();
  }
  expect(rowIds(container)[0]).toBe('0');
  await scrollToTop(container);
  expect(p.onLoadMore).toHaveBeenCalledTimes(1);

  // Quote and copy still act on an old row.
  const writeText = vi.fn(() => Promise.resolve());
  Object.assign(navigator, { clipboard: { writeText } });
  const old = container.querySelectorAll('[data-testid="message"]')[3];
  fireEvent.contextMenu(old, { clientX: 5, clientY: 5 });
  fireEvent.click(screen.getByText('chat.quoteReply'));
  expect(p.onQuoteReply).toHaveBeenCalledWith(messages[3].content);
  await act(async () => { fireEvent.click(old.querySelector('[title="chat.copyMessage"]') ?? container.querySelectorAll('[title="chat.copyMessage"]')[1]); });
  expect(writeText).toHaveBeenCalledWith(expect.stringMatching(/^message [0-9]+ x/));

  // A new reply brings the page back to the newest rows.
  const next = [...messages, { id: 'new', role: 'assistant' as const, content: 'message 500', timestamp: 1_800_000_000_000 }];
  rerender(<MessageList {...p} messages={next} />);
  expect(rowIds(container)).toHaveLength(ROW_WINDOW);
  expect(rowIds(container).at(-1)).toBe('500');
});

test('streamed chunks do not render the rows of the list again', () => {
  const messages = longMessages(120);
  // The first chunk hides the retry button of the last reply (one row renders again).
  const p = props({ messages, streamingText: 'chunk' });
  const { rerender } = render(<MessageList {...p} />);
  const first = avatarRenders.n;
  expect(first).toBeGreaterThan(0);
  let text = 'chunk';
  for (let i = 0; i < 20; i++) {
    text += `chunk ${i} `;
    // A parent renders with fresh callbacks every time, as the root view does.
    rerender(<MessageList {...p} streamingText={text} onOpenBacktest={() => {}} onRetry={() => {}} />);
  }
  expect(screen.getByTestId('streaming').textContent).toContain('chunk 19');
  expect(avatarRenders.n).toBe(first);
});
