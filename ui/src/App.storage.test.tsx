// The root view at the local-storage limit: replies keep being stored, the
// list shown stays what storage holds, and a message that cannot be kept is
// reported once.
import { act, fireEvent, render, screen } from '@testing-library/react';
import type { FakeBridge } from './test/fakeBridge';
import { endRootView, prepareRootView } from './test/rootView';
import { limitStorage, STORE_CHARS } from './test/quota';

let bridge: FakeBridge;

async function mountSignedIn() {
  localStorage.setItem(
    'kestrum-auth',
    JSON.stringify({ state: { userId: 'u1', phone: '13812345678', authToken: 'tok', isLoggedIn: true }, version: 0 }),
  );
  vi.resetModules();
  const { App } = await import('./App');
  const conv = await import('./storage/conversationStorage');
  const c = conv.getOrCreateConversation('builtin', 'u1');
  // The views load on first use; have their code ready so renders are immediate.
  await (await import('./app/lazyViews')).preloadAllViews();
  return { conv, c, mount: () => render(<App />) };
}

const emit = (type: string, payload: unknown = {}) => act(async () => { bridge.emit({ type, payload }); });

async function sendText(text: string) {
  fireEvent.change(screen.getByPlaceholderText('Type a message...'), { target: { value: text } });
  await act(async () => { fireEvent.click(screen.getByText('Send')); });
}

// The text of each row (long replies show as plain text under a tip).
const shown = () =>
  screen.getAllByTestId('message').map((e) => (e.querySelector('.markdown-plain') ?? e.querySelector('.message-text'))!.textContent);

beforeEach(() => {
  bridge = prepareRootView();
  vi.stubGlobal('fetch', vi.fn(() => Promise.resolve(new Response('{}'))));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => endRootView(bridge));

test('seeded near the limit: every long reply is stored and the list shown is what storage holds', async () => {
  const { conv, c, mount } = await mountSignedIn();
  const seeded = Array.from({ length: 190 }, (_, i) => ({
    id: `s${i}`, conversationId: c.id, role: i % 2 ? 'assistant' : 'user', content: `old ${i} `.padEnd(26_000, 'o'), timestamp: 1000 + i,
  }));
  localStorage.setItem(`kestrum-messages-${c.id}`, JSON.stringify(seeded));
  limitStorage();
  mount();
  await act(async () => { await vi.advanceTimersByTimeAsync(500); });
  for (let r = 0; r < 8; r++) {
    await sendText(`question ${r}`);
    await emit('chat.done', { fullContent: `answer ${r} `.padEnd(26_000, 'a') });
    const stored = conv.loadMessages(c.id);
    expect(stored.at(-2)!.content).toBe(`question ${r}`);
    expect(stored.at(-1)!.content.startsWith(`answer ${r} `)).toBe(true);
    // Whatever was shown is in storage, newest last.
    const ids = new Set(stored.map((m) => m.content));
    expect(shown().every((t) => ids.has(t!))).toBe(true);
    expect(shown().at(-1)).toBe(stored.at(-1)!.content);
  }
  // Room was made: the oldest went to memory extraction, the seeded list was cut.
  expect(conv.countMessages(c.id)).toBeLessThan(190);
  const extract = (fetch as unknown as { mock: { calls: [string][] } }).mock.calls.filter(([u]) => u.endsWith('/memory/extract'));
  expect(extract.length).toBeGreaterThan(0);
  expect(screen.queryByTestId('storage-notice')).toBeNull();
});

test('a message larger than the store is shown, reported once, and the stored chat stays', async () => {
  const { conv, c, mount } = await mountSignedIn();
  localStorage.setItem(
    `kestrum-messages-${c.id}`,
    JSON.stringify([{ id: 'k1', conversationId: c.id, role: 'user', content: 'kept', timestamp: 1 }]),
  );
  limitStorage();
  mount();
  await act(async () => { await vi.advanceTimersByTimeAsync(500); });
  const huge = 'h'.repeat(STORE_CHARS);
  await sendText(huge);
  await emit('chat.done', { fullContent: 'short answer' });
  expect(screen.getAllByTestId('storage-notice')).toHaveLength(1);
  expect(screen.getByText(/too large to be saved/)).toBeTruthy();
  expect(shown()).toEqual(['kept', huge, 'short answer']);
  expect(conv.loadMessages(c.id).map((m) => m.content)).toEqual(['kept', 'short answer']);
  fireEvent.click(screen.getByTitle('Close'));
  expect(screen.queryByTestId('storage-notice')).toBeNull();
  await sendText('small');
  await emit('chat.done', { fullContent: 'fine' });
  expect(screen.queryByTestId('storage-notice')).toBeNull();
});
