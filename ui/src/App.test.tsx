// The root view against a fake native bridge: auto-connect, streaming, stop,
// pushes during a reply, the vault's drop of a pending reply, shortcuts.
import { act, fireEvent, render, screen } from '@testing-library/react';
import type { FakeBridge } from './test/fakeBridge';
import { endRootView, prepareRootView } from './test/rootView';
import { FALLBACK_SERVER_URL } from './config';

let bridge: FakeBridge;

const signedIn = () =>
  localStorage.setItem(
    'kestrum-auth',
    JSON.stringify({ state: { userId: 'u1', phone: '13812345678', authToken: 'tok', isLoggedIn: true, createdAt: Date.now() - 86_400_000 * 2.5 }, version: 0 }),
  );

async function mountApp() {
  vi.resetModules();
  const { App } = await import('./App');
  const conv = await import('./storage/conversationStorage');
  const { useAuthStore } = await import('./stores/authStore');
  // The views load on first use; have their code ready so renders are immediate.
  await (await import('./app/lazyViews')).preloadAllViews();
  render(<App />);
  return { conv, useAuthStore };
}

const tick = (ms: number) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const emit = (type: string, payload: unknown = {}) => act(async () => { bridge.emit({ type, payload }); });

async function connectNow() {
  await tick(500);
  expect(bridge.callsOf('connect_server')).toHaveLength(1);
}

async function sendText(text: string) {
  const box = screen.getByPlaceholderText('Type a message...');
  fireEvent.change(box, { target: { value: text } });
  await act(async () => { fireEvent.click(screen.getByText('Send')); });
}

beforeEach(() => {
  bridge = prepareRootView();
  vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new Error('offline'))));
});

afterEach(() => endRootView(bridge));

describe('auto-connect', () => {
  test('first attempt after 500 ms, retry 500 ms after a failure, reconnect 500 ms after a drop, signed out too', async () => {
    localStorage.removeItem('kestrum-auth');
    let fail = true;
    bridge.handlers.connect_server = () => {
      if (fail) throw 'Connection refused';
      return { session_id: 's1', device_id: 'd', skills: [] };
    };
    await mountApp();
    await tick(499);
    expect(bridge.callsOf('connect_server')).toHaveLength(0);
    await tick(1);
    expect(bridge.callsOf('connect_server')).toHaveLength(1);
    expect(bridge.callsOf('connect_server')[0]).toMatchObject({ authToken: null, mode: 'builtin', url: FALLBACK_SERVER_URL });
    // The unreachable probe falls back to the service's address, which replaces the stored one.
    expect(JSON.parse(localStorage.getItem('kestrum-settings')!).state.serverUrl).toBe(FALLBACK_SERVER_URL);
    await tick(499);
    expect(bridge.callsOf('connect_server')).toHaveLength(1);
    fail = false;
    await tick(1);
    expect(bridge.callsOf('connect_server')).toHaveLength(2);
    await tick(5000);
    expect(bridge.callsOf('connect_server')).toHaveLength(2);
    await emit('disconnected', { reason: 'server_close' });
    await tick(499);
    expect(bridge.callsOf('connect_server')).toHaveLength(2);
    await tick(1);
    expect(bridge.callsOf('connect_server')).toHaveLength(3);
    expect(bridge.callsOf('frontend_log').map((a) => a.msg)).toContain(
      'handleConnect: mode=builtin, builtinSubMode=free, subMode=deploy, copawSubMode=deploy, isByok=false, hasToken=false',
    );
  });

  test('signing in while an attempt is in flight: that link is dropped and reopened with the token', async () => {
    localStorage.removeItem('kestrum-auth');
    let release: (v: unknown) => void = () => {};
    bridge.handlers.connect_server = (args) =>
      args.authToken ? { session_id: 'with-token', device_id: 'd', skills: [] } : new Promise((r) => (release = r));
    const { useAuthStore } = await mountApp();
    await tick(500);
    expect(bridge.callsOf('connect_server')).toHaveLength(1);
    await act(async () => { useAuthStore.getState().login({ userId: 'u9', phone: '13800000000', token: 'tok9' }); });
    await act(async () => { release({ session_id: 'anon', device_id: 'd', skills: [] }); });
    expect(bridge.callsOf('disconnect_server')).toHaveLength(1);
    await tick(500);
    expect(bridge.callsOf('connect_server')).toHaveLength(2);
    expect(bridge.callsOf('connect_server')[1].authToken).toBe('tok9');
  });

  test('signed in: the token is sent, the session shows in the status bar', async () => {
    signedIn();
    await mountApp();
    await connectNow();
    expect(bridge.callsOf('connect_server')[0].authToken).toBe('tok');
    expect(screen.getByTestId('status-bar').textContent).toContain('Session: abcdef12...');
    expect(screen.getByText('138****5678')).toBeTruthy();
    expect(screen.getByText(/陪伴你第/).textContent).toBe('陪伴你第 3 天');
  });
});

describe('chat', () => {
  test('a streamed reply grows, finishes and is stored with the history sent', async () => {
    signedIn();
    const { conv } = await mountApp();
    await connectNow();
    await sendText('Hello');
    const send = bridge.callsOf('send_message')[0];
    expect(send).toMatchObject({ content: 'Hello', history: [], model: null, compareMode: false, attachments: null });
    await emit('chat.chunk', { delta: 'Hi ' });
    expect(screen.getByTestId('streaming').textContent).toContain('Hi');
    await emit('chat.chunk', { delta: 'there' });
    await tick(50); // the link hands the reply on at most every 50 ms
    expect(screen.getByTestId('streaming').textContent).toContain('Hi there');
    await emit('chat.done', {});
    expect(screen.queryByTestId('streaming')).toBeNull();
    const stored = conv.loadMessages(send.conversationId);
    expect(stored.map((m) => [m.role, m.content])).toEqual([['user', 'Hello'], ['assistant', 'Hi there']]);
    expect(conv.findConversation(send.conversationId)?.title).toBe('Hello');
    await sendText('Again');
    expect(bridge.callsOf('send_message')[1].history).toEqual([
      { role: 'user', content: 'Hello' },
      { role: 'assistant', content: 'Hi there' },
    ]);
  });

  test('stop keeps the partial reply with the stopped mark; a stop before any text clears the bubble', async () => {
    signedIn();
    const { conv } = await mountApp();
    await connectNow();
    await sendText('Tell me');
    await emit('chat.chunk', { delta: 'Part' });
    await act(async () => { fireEvent.click(screen.getByText('Stop')); });
    expect(bridge.callsOf('stop_generation')).toHaveLength(1);
    const id = bridge.callsOf('send_message')[0].conversationId;
    expect(conv.loadMessages(id).at(-1)?.content).toBe('Part\n\n*(generation stopped)*');
    expect(screen.queryByTestId('streaming')).toBeNull();
    await sendText('Next');
    expect(screen.getByTestId('streaming')).toBeTruthy();
    await act(async () => { fireEvent.click(screen.getByText('Stop')); });
    expect(screen.queryByTestId('streaming')).toBeNull();
    // A push is no longer held back.
    await emit('push.message', { content: 'pushed now' });
    expect(screen.getByText('pushed now')).toBeTruthy();
  });

  test('a chunk already on its way after Stop brings no ghost reply; the stopped message offers Retry', async () => {
    signedIn();
    await mountApp();
    await connectNow();
    await sendText('Tell me');
    await emit('chat.chunk', { delta: 'chunk0 ' });
    await emit('chat.chunk', { delta: 'chunk1' });
    await act(async () => { fireEvent.click(screen.getByText('Stop')); });
    await emit('chat.chunk', { delta: ' LATE-CHUNK' });
    await emit('chat.done', { fullContent: 'chunk0 chunk1 LATE-CHUNK' });
    expect(screen.queryByTestId('streaming')).toBeNull();
    expect(document.body.textContent).not.toContain('LATE-CHUNK');
    expect(screen.getByTitle('Retry')).toBeTruthy();
  });

  test('pushes during a reply show after it, in arrival order, and are never stored', async () => {
    signedIn();
    const { conv } = await mountApp();
    await connectNow();
    await sendText('Q');
    await emit('chat.chunk', { delta: 'A' });
    await emit('push.message', { content: 'P1' });
    await emit('push.message', { content: 'P2', source: 'cron' });
    expect(screen.queryByText('P1')).toBeNull();
    await emit('chat.done', { fullContent: 'Answer' });
    const texts = screen.getAllByTestId('message').map((e) => (e.querySelector('.message-text') ?? e.querySelector('.message-content'))!.textContent);
    expect(texts).toEqual(['Q', 'Answer', 'P1', 'P2']);
    const id = bridge.callsOf('send_message')[0].conversationId;
    expect(conv.loadMessages(id).map((m) => m.content)).toEqual(['Q', 'Answer']);
    await sendText('Z');
    expect(bridge.callsOf('send_message')[1].history.map((h: any) => h.content)).toEqual(['Q', 'Answer']);
  });

  test('a full local storage does not lose the chat on screen', async () => {
    signedIn();
    await mountApp();
    await connectNow();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await sendText('Will not fit');
    await emit('chat.done', { fullContent: 'Shown anyway' });
    spy.mockRestore();
    expect(screen.getByText('Will not fit')).toBeTruthy();
    expect(screen.getByText('Shown anyway')).toBeTruthy();
    expect(warn).toHaveBeenCalled();
  });

  test('an error event becomes an Error message and the status error', async () => {
    signedIn();
    await mountApp();
    await connectNow();
    await sendText('Q');
    await emit('error', { message: 'Quota exceeded', code: 'QUOTA' });
    expect(screen.getByText('Error: Quota exceeded')).toBeTruthy();
    expect(screen.getByTestId('status-bar').className).toContain('status-bar-error');
  });
});

describe('agent link', () => {
  test('a stored local CoPaw link that is not reachable disables the whole input box', async () => {
    signedIn();
    localStorage.setItem(
      'kestrum-settings',
      JSON.stringify({
        state: { locale: 'en', serverUrl: 'ws://127.0.0.1:9/ws', mode: 'copaw', agentSubMode: 'deploy', deployTemplateId: 'copaw', localAgentInstalled: true, localAgentAutoStart: false },
        version: 11,
      }),
    );
    bridge.handlers.check_local_copaw_installed = () => true;
    await mountApp();
    await tick(1000);
    await tick(0);
    expect(screen.getByTestId('status-bar').textContent).toContain('CoPaw not reachable');
    const box = document.querySelector('textarea.chat-input') as HTMLTextAreaElement;
    expect(box.disabled).toBe(true);
    expect((document.querySelector('.btn-attach') as HTMLButtonElement).disabled).toBe(true);
    expect(bridge.callsOf('connect_server')).toHaveLength(0);
  });

  test.each([
    ['en', 'The local CoPaw could not start: Cannot start CoPaw: Port 8088 is in use by another program (pid 77)'],
    ['zh', '本地 CoPaw 无法启动：Cannot start CoPaw: Port 8088 is in use by another program (pid 77)'],
  ])('a local runtime that cannot start says why in the status bar (%s)', async (locale, text) => {
    signedIn();
    localStorage.setItem(
      'kestrum-settings',
      JSON.stringify({
        state: { locale, serverUrl: 'ws://127.0.0.1:9/ws', mode: 'copaw', agentSubMode: 'deploy', deployTemplateId: 'copaw', localAgentInstalled: true, localAgentAutoStart: true },
        version: 11,
      }),
    );
    bridge.handlers.check_local_copaw_installed = () => true;
    bridge.handlers.start_local_copaw = () => {
      throw new Error('Cannot start CoPaw: Port 8088 is in use by another program (pid 77)');
    };
    await mountApp();
    await tick(1000);
    await tick(0);
    expect(bridge.callsOf('start_local_copaw')).toHaveLength(1);
    const bar = screen.getByTestId('status-bar');
    expect(bar.textContent).toContain(text);
    expect(bar.className).toContain('status-bar-error');
  });
});

describe('retry and paging', () => {
  test('retry resends the last question once no reply is pending; the old answer stays stored', async () => {
    signedIn();
    const { conv } = await mountApp();
    await connectNow();
    await sendText('Question');
    await emit('chat.done', { fullContent: 'Bad answer' });
    await act(async () => { fireEvent.click(screen.getByTitle('Retry')); });
    expect(screen.queryByText('Bad answer')).toBeNull();
    const sends = bridge.callsOf('send_message');
    expect(sends).toHaveLength(2);
    expect(sends[1].content).toBe('Question');
    expect(sends[1].history).toEqual([{ role: 'user', content: 'Question' }]);
    expect(screen.queryByTitle('Retry')).toBeNull(); // a reply is pending
    expect(conv.loadMessages(sends[0].conversationId).map((m) => m.content)).toEqual(['Question', 'Bad answer', 'Question']);
  });

  test('pages of 50 on load and on scrolling up, then nothing older', async () => {
    signedIn();
    vi.resetModules();
    const conv = await import('./storage/conversationStorage');
    const c = conv.getOrCreateConversation('builtin', 'u1');
    const list = Array.from({ length: 120 }, (_, i) => ({
      id: `m${i}`, conversationId: c.id, role: 'user', content: `old ${i}`, timestamp: 1000 + i,
    }));
    localStorage.setItem(`kestrum-messages-${c.id}`, JSON.stringify(list));
    await mountApp();
    expect(screen.getAllByTestId('message')).toHaveLength(50);
    expect(screen.getAllByTestId('message')[0].textContent).toContain('old 70');
    expect(screen.getByText('Scroll up to load more')).toBeTruthy();
    const box = document.querySelector('.message-list')!;
    await act(async () => { fireEvent.scroll(box); });
    expect(screen.getAllByTestId('message')).toHaveLength(100);
    await act(async () => { fireEvent.scroll(box); });
    expect(screen.getAllByTestId('message')).toHaveLength(120);
    expect(screen.getAllByTestId('message')[0].textContent).toContain('old 0');
    expect(screen.queryByText('Scroll up to load more')).toBeNull();
  });
});

describe('vault', () => {
  test('lock during a reply drops that reply only; private messages are removed and not stored', async () => {
    signedIn();
    const { conv } = await mountApp();
    await connectNow();
    await emit('vault.unlocked', { message: 'Vault open' });
    expect(screen.getByText('秘洞模式')).toBeTruthy();
    await sendText('secret');
    const id = bridge.callsOf('send_message')[0].conversationId;
    await emit('chat.chunk', { delta: 'x' });
    await emit('vault.locked', null);
    expect(screen.queryByText('secret')).toBeNull();
    expect(screen.queryByText('Vault open')).toBeNull();
    await emit('chat.done', { fullContent: 'private answer' });
    expect(screen.queryByText('private answer')).toBeNull();
    await sendText('ordinary');
    expect(bridge.callsOf('send_message')[1].history).toEqual([]);
    await emit('chat.done', { fullContent: 'kept' });
    expect(screen.getByText('kept')).toBeTruthy();
    expect(conv.findConversation(id)?.title).toBe('ordinary');
    expect(conv.loadMessages(id).map((m) => m.content)).toEqual(['ordinary', 'kept']);
  });

  test('an unlock asked for by a pending message ends the wait: no waiting bubble, no Stop, Enter sends again', async () => {
    signedIn();
    await mountApp();
    await connectNow();
    await sendText('open my vault');
    expect(screen.getByTestId('streaming')).toBeTruthy();
    await emit('vault.password.request', { isFirstTime: false });
    const pw = screen.getByPlaceholderText('输入密码');
    fireEvent.change(pw, { target: { value: 'pw1234' } });
    await act(async () => { fireEvent.keyDown(pw, { key: 'Enter' }); });
    expect(bridge.callsOf('send_vault_password')).toEqual([{ password: 'pw1234', confirmPassword: null, isSetup: false }]);
    await emit('vault.unlocked', { message: 'Vault open' });
    expect(screen.getByText('Vault open')).toBeTruthy();
    expect(screen.queryByTestId('streaming')).toBeNull();
    expect(screen.queryByText('Stop')).toBeNull();
    const box = screen.getByPlaceholderText('Type a message...');
    fireEvent.change(box, { target: { value: 'private question' } });
    await act(async () => { fireEvent.keyDown(box, { key: 'Enter' }); });
    expect(bridge.callsOf('send_message').map((a) => a.content)).toEqual(['open my vault', 'private question']);
  });

  test.each([
    ['Escape', () => fireEvent.keyDown(screen.getByPlaceholderText('输入密码'), { key: 'Escape' })],
    ['its cancel button', () => fireEvent.click(screen.getByText('取消'))],
  ])('the password prompt dismissed with %s ends the waiting reply as Stop does', async (_how, dismiss) => {
    signedIn();
    await mountApp();
    await connectNow();
    await sendText('open my vault');
    await emit('vault.password.request', { isFirstTime: false });
    await act(async () => { dismiss(); });
    expect(screen.queryByPlaceholderText('输入密码')).toBeNull();
    expect(bridge.callsOf('stop_generation')).toHaveLength(1);
    expect(screen.queryByTestId('streaming')).toBeNull();
    expect(screen.queryByText('Stop')).toBeNull();
    await sendText('next');
    expect(bridge.callsOf('send_message').map((a) => a.content)).toEqual(['open my vault', 'next']);
  });

  test('a lock while no reply is pending never drops a later reply', async () => {
    signedIn();
    await mountApp();
    await connectNow();
    await emit('vault.locked', null);
    await sendText('hi');
    await emit('chat.done', { fullContent: 'still shown' });
    expect(screen.getByText('still shown')).toBeTruthy();
  });
});

describe('keyboard', () => {
  test('Escape closes one view at a time; Cmd/Ctrl+N clears the chat', async () => {
    signedIn();
    await mountApp();
    await connectNow();
    await sendText('keep?');
    await emit('chat.done', { fullContent: 'reply' });
    fireEvent.click(screen.getByText('Settings'));
    expect(document.querySelector('.settings-panel')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.querySelector('.settings-panel')).toBeNull();
    fireEvent.click(screen.getByText('Active Skills'));
    expect(document.querySelector('.active-skills')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    expect(document.querySelector('.active-skills')).toBeNull();
    expect(screen.queryAllByTestId('message')).toHaveLength(0);
  });
});

describe('a reply cut by a lost link', () => {
  test('stays with its mark, in the chat and in storage, after the link is back and the next reply is done', async () => {
    signedIn();
    const { conv } = await mountApp();
    await connectNow();
    await sendText('tell me a story');
    await emit('chat.chunk', { delta: 'Once upon' });
    await emit('disconnected', { reason: 'stream_ended' });
    expect(screen.queryByTestId('streaming')).toBeNull();
    expect(screen.getByText('Once upon')).toBeTruthy();
    expect(screen.getByText('Reply interrupted: the connection was lost.')).toBeTruthy();
    await tick(500);
    expect(bridge.callsOf('connect_server')).toHaveLength(2);
    await sendText('go on');
    await emit('chat.done', { fullContent: 'The end' });
    expect(screen.getByText('Once upon')).toBeTruthy();
    expect(screen.getAllByText('Reply interrupted: the connection was lost.')).toHaveLength(1);
    const id = conv.listConversations()[0].id;
    expect(conv.loadMessages(id).map((m) => [m.content, m.interrupted ?? false])).toEqual([
      ['tell me a story', false],
      ['Once upon', true],
      ['go on', false],
      ['The end', false],
    ]);
  });
});

describe('a reply cut before any text', () => {
  test('leaves nothing in the chat, in storage or in the next history', async () => {
    signedIn();
    const { conv } = await mountApp();
    await connectNow();
    await sendText('hello?');
    await emit('disconnected', { reason: 'stream_ended' });
    expect(screen.queryByTestId('streaming')).toBeNull();
    expect(screen.queryByText('Reply interrupted: the connection was lost.')).toBeNull();
    await tick(500);
    await sendText('again');
    const sent = bridge.callsOf('send_message');
    expect(sent.at(-1)!.history).toEqual([{ role: 'user', content: 'hello?' }]);
    const id = conv.listConversations()[0].id;
    expect(conv.loadMessages(id).map((m) => [m.role, m.content])).toEqual([
      ['user', 'hello?'],
      ['user', 'again'],
    ]);
  });
});

describe('the chat draft', () => {
  test('outlives every view, belongs to its mode, and goes with a sign-out', async () => {
    signedIn();
    const { useAuthStore } = await mountApp();
    await connectNow();
    const box = () => screen.getByPlaceholderText('Type a message...') as HTMLTextAreaElement;
    fireEvent.change(box(), { target: { value: 'half a thought' } });
    for (const view of ['Settings', 'What ORLIX Knows', 'Skills']) {
      fireEvent.click(screen.getByText(view));
      expect(document.querySelector('.chat-input')).toBeNull();
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(box().value).toBe('half a thought');
    }
    const { useSettingsStore } = await import('./stores/settingsStore');
    act(() => useSettingsStore.getState().setMode('copaw'));
    await tick(0);
    expect(box().value).toBe('');
    act(() => useSettingsStore.getState().setMode('builtin'));
    await tick(0);
    expect(box().value).toBe('half a thought');
    await act(async () => useAuthStore.getState().logout());
    act(() =>
      useAuthStore.setState({ userId: 'u1', phone: '13812345678', authToken: 'tok', isLoggedIn: true, createdAt: Date.now() }),
    );
    await tick(600);
    expect(box().value).toBe('');
  });
});

describe('focus stays where the user is', () => {
  test('a view that opens takes the focus on its heading; back at the chat, Undo and a closed vault dialog give it to the message box', async () => {
    signedIn();
    await mountApp();
    await connectNow();
    const box = () => screen.getByPlaceholderText('Type a message...');
    await sendText('first');
    await emit('chat.done', { fullContent: 'answer' });
    for (const [button, view] of [['Skills', '.skills-panel'], ['What ORLIX Knows', '.memory-panel'], ['Active Skills', '.active-skills']]) {
      const opener = screen.getByText(button);
      opener.focus();
      fireEvent.click(opener);
      await tick(50);
      const at = document.activeElement as HTMLElement;
      expect(at.closest(view)).toBeTruthy();
      expect(at.matches('h2, [role="heading"]')).toBe(true);
      fireEvent.keyDown(window, { key: 'Escape' });
      await tick(50);
      expect(document.activeElement).toBe(box());
    }
    fireEvent.click(screen.getByText('Clear Chat'));
    const undo = screen.getByText('Undo');
    undo.focus();
    fireEvent.click(undo);
    await tick(0);
    expect(document.activeElement).toBe(box());
    (document.activeElement as HTMLElement).blur();
    await emit('vault.password.request', { isFirstTime: false });
    fireEvent.keyDown(screen.getByPlaceholderText('输入密码'), { key: 'Escape' });
    await tick(0);
    expect(document.activeElement).toBe(box());
  });
});

describe('clear and undo', () => {
  const storedKey = () => Object.keys(localStorage).find((k) => k.startsWith('kestrum-messages-'))!;

  test.each([
    ['the sidebar button', () => fireEvent.click(screen.getByText('Clear Chat'))],
    ['Ctrl+N in the message box', () => fireEvent.keyDown(screen.getByPlaceholderText('Type a message...'), { key: 'n', ctrlKey: true })],
  ])('a clear by %s can be undone: the stored conversation comes back exactly', async (_how, clear) => {
    signedIn();
    await mountApp();
    await connectNow();
    await sendText('first');
    await emit('chat.done', { fullContent: 'answer one' });
    await sendText('second');
    await emit('chat.done', { fullContent: 'answer two' });
    const key = storedKey();
    const before = localStorage.getItem(key);
    expect(JSON.parse(before!)).toHaveLength(4);
    clear();
    expect(JSON.parse(localStorage.getItem(key)!)).toHaveLength(0);
    expect(screen.queryAllByTestId('message')).toHaveLength(0);
    fireEvent.click(screen.getByText('Undo'));
    expect(localStorage.getItem(key)).toBe(before);
    expect(screen.getAllByTestId('message')).toHaveLength(4);
    expect(screen.queryByTestId('undo-notice')).toBeNull();
  });

  test('the offer ends after a while, and a new message ends it at once; an empty chat offers nothing', async () => {
    signedIn();
    await mountApp();
    await connectNow();
    fireEvent.click(screen.getByText('Clear Chat'));
    expect(screen.queryByTestId('undo-notice')).toBeNull();
    await sendText('one');
    await emit('chat.done', { fullContent: 'two' });
    fireEvent.click(screen.getByText('Clear Chat'));
    expect(screen.getByTestId('undo-notice')).toBeTruthy();
    await tick(9_000);
    expect(screen.getByTestId('undo-notice')).toBeTruthy();
    await tick(1_000);
    expect(screen.queryByTestId('undo-notice')).toBeNull();
    await sendText('three');
    await emit('chat.done', { fullContent: 'four' });
    fireEvent.click(screen.getByText('Clear Chat'));
    expect(screen.getByTestId('undo-notice')).toBeTruthy();
    await sendText('fresh start');
    expect(screen.queryByTestId('undo-notice')).toBeNull();
  });
});

describe('Today screen', () => {
  test('shown on an empty chat until dismissed for the day', async () => {
    // the chips depend on the hour: the weather chip is offered in the morning
    vi.setSystemTime(new Date(2026, 2, 10, 8, 0));
    signedIn();
    localStorage.removeItem('kestrum-lastGreetingDate');
    await mountApp();
    await connectNow();
    expect(document.querySelector('.today-screen')).toBeTruthy();
    expect(screen.getByText('Day 3 together')).toBeTruthy();
    fireEvent.click(screen.getByText('Check the weather'));
    expect(localStorage.getItem('kestrum-lastGreetingDate')).toBe(new Date().toISOString().slice(0, 10));
    await tick(0);
    expect(bridge.callsOf('send_message')[0].content).toBe('今天天气怎么样？');
    expect(document.querySelector('.today-screen')).toBeNull();
  });

  test('"Just chat" leaves the focus in the message box', async () => {
    signedIn();
    localStorage.removeItem('kestrum-lastGreetingDate');
    await mountApp();
    await connectNow();
    const justChat = document.querySelectorAll<HTMLButtonElement>('.today-chip');
    const last = justChat[justChat.length - 1];
    last.focus();
    fireEvent.click(last);
    await tick(50);
    expect(document.querySelector('.today-screen')).toBeNull();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Type a message...'));
  });
});
