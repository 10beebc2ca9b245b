// What a click reaches, the keyboard reaches: cards that act are tab stops
// with a name, Enter and Space act as the click does, and a control inside a
// card keeps its own keys. Names read in the language shown.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { SkillCard } from '../skills/SkillCard';
import { MessageAttachments } from '../chat/MessageAttachments';
import { ChatInput } from '../chat/ChatInput';
import { chatInputProps } from '../test/chatInputProps';
import { SettingsPanel } from '../settings/SettingsPanel';
import { useSettingsStore } from '../stores/settingsStore';
import { useDialogQueue } from '../dialogs/appDialogs';

const h = vi.hoisted(() => ({ invoke: vi.fn(async (..._a: unknown[]): Promise<unknown> => '/home/u/Downloads/report.pdf') }));
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => h.invoke(...a) }));

afterEach(() => {
  cleanup();
  useDialogQueue.setState({ queue: [] });
  h.invoke.mockClear();
});

test.each([
  ['Enter', 1],
  [' ', 1],
  ['a', 0],
])('a skill card is a named tab stop; %j opens its detail', (key, opens) => {
  const onOpen = vi.fn();
  const onInstall = vi.fn();
  const { container } = render(
    <SkillCard skill={{ name: 'weather', description: 'Weather' }} locale="en" onOpen={onOpen} onInstall={onInstall} />,
  );
  const card = container.querySelector('.skill-card') as HTMLElement;
  expect(card.getAttribute('role')).toBe('button');
  expect(card.tabIndex).toBe(0);
  expect(card.getAttribute('aria-label')).toBe('weather');
  fireEvent.keyDown(card, { key });
  expect(onOpen).toHaveBeenCalledTimes(opens);
  // Enter on its Install button is the button's own.
  fireEvent.keyDown(container.querySelector('.skill-install-btn')!, { key: 'Enter' });
  expect(onOpen).toHaveBeenCalledTimes(opens);
});

test('an attachment card of a reply downloads with Enter', async () => {
  const { container } = render(
    <MessageAttachments attachments={[{ id: 'a', type: 'file', name: 'report.pdf', url: '/files/a', size: 2048, mimeType: 'application/pdf' }]} httpBase="http://srv" onPreview={() => {}} />,
  );
  const card = container.querySelector('.attachment-file-card') as HTMLElement;
  expect(card.tabIndex).toBe(0);
  expect(card.getAttribute('role')).toBe('button');
  await act(async () => void fireEvent.keyDown(card, { key: 'Enter' }));
  expect(h.invoke).toHaveBeenCalledWith('download_file', { url: 'http://srv/files/a', fileName: 'report.pdf' });
});

test.each([
  ['en', 'Add Attachment', 'close'],
  ['zh', '添加附件', '关闭'],
])('in %s the attach button and the settings close button are named in that language', (locale, attach, close) => {
  act(() => useSettingsStore.getState().setLocale(locale));
  const { container, unmount } = render(
    <ChatInput {...chatInputProps()} />,
  );
  expect(container.querySelector('.btn-attach')!.getAttribute('aria-label')).toBe(attach);
  unmount();
  const settings = render(<SettingsPanel onClose={() => {}} />);
  expect(settings.container.querySelector('.settings-close')!.getAttribute('aria-label')).toBe(close);
});
