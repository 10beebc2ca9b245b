// After a control goes away or is disabled for a while, the focus is put
// where the user is instead of falling to the page body.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { copyText } from '../chat/copyText';
import { ChatInput } from '../chat/ChatInput';
import { chatInputProps } from '../test/chatInputProps';
import { ComplaintDialog } from '../settings/ComplaintDialog';
import { SkillDetailPanel } from '../skills/SkillDetailPanel';
import { SkillCard } from '../skills/SkillCard';
import { useDialogQueue } from '../dialogs/appDialogs';
import { setServiceFetch } from '../service/client';

const h = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => h.invoke(...a) }));
vi.mock('../stores/session', () => ({
  useSession: () => ({ serverUrl: 'ws://srv/ws', authToken: 'tok', mode: 'builtin', isLoggedIn: true, createdAt: null, userId: 'u', locale: 'en' }),
}));

afterEach(() => {
  cleanup();
  useDialogQueue.setState({ queue: [] });
  h.invoke.mockReset();
});

const settle = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

test('a copy through the text-area fallback leaves the focus on the Copy button', async () => {
  const button = document.body.appendChild(document.createElement('button'));
  button.focus();
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('no')) }, configurable: true });
  document.execCommand = vi.fn(() => true);
  expect(await copyText('x')).toBe(true);
  expect(document.activeElement).toBe(button);
  button.remove();
});

test('a cancelled file pick gives the focus back to the attach button', async () => {
  let settlePick: (v: unknown) => void = () => {};
  h.invoke.mockImplementation(() => new Promise((r) => (settlePick = r)));
  const { container } = render(
    <ChatInput {...chatInputProps()} />,
  );
  const attach = container.querySelector('.btn-attach') as HTMLButtonElement;
  attach.focus();
  await act(async () => void fireEvent.click(attach));
  // What a browser does with a focused control that becomes disabled.
  attach.blur();
  await act(async () => settlePick([]));
  expect(document.activeElement).toBe(attach);
});

test('a failed problem report gives the focus back to Submit', async () => {
  // The report goes to the service by the page's own fetch: held here
  // until the test answers it.
  let answer: (v: string) => void = () => {};
  const transport = vi.fn(() => new Promise<string>((r) => (answer = r)));
  setServiceFetch(transport);
  const { container } = render(<ComplaintDialog serverUrl="http://srv" token="tok" onClose={() => {}} />);
  fireEvent.change(container.querySelector('.complaint-description')!, { target: { value: 'spam' } });
  const submit = container.querySelector('.complaint-submit') as HTMLButtonElement;
  submit.focus();
  await act(async () => {
    fireEvent.click(submit);
    // What a browser does with a focused button that becomes disabled.
    submit.blur();
  });
  expect(transport).toHaveBeenCalledTimes(1);
  await act(async () => answer(JSON.stringify({ ok: false, error: 'Refused' })));
  await settle();
  expect(container.querySelector('.complaint-error')?.textContent).toContain('Refused');
  expect(document.activeElement).toBe(submit);
  setServiceFetch(null);
});

test.each([
  ['the detail\'s Install becomes Uninstall', 'detail'],
  ['the card\'s Install becomes a badge', 'card'],
])('%s: the focus goes along', async (_name, where) => {
  function Host() {
    const [installed, setInstalled] = useState(false);
    const skill = { name: 'weather', description: '', installed, installedAgents: installed ? { builtin: true } : ({} as Record<string, boolean>) };
    return where === 'detail' ? (
      <SkillDetailPanel skill={skill} onClose={() => {}} onInstall={() => setInstalled(true)} onUninstall={() => setInstalled(false)} />
    ) : (
      <SkillCard skill={skill} locale="en" onOpen={() => {}} onInstall={() => setInstalled(true)} />
    );
  }
  const { container } = render(<Host />);
  const install = container.querySelector('.skill-install-btn') as HTMLButtonElement;
  install.focus();
  act(() => install.click());
  expect(document.activeElement).toBe(container.querySelector(where === 'detail' ? '.skill-uninstall-btn' : '.skill-card'));
});
