import { useState } from 'react';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useDialogQueue } from '../dialogs/appDialogs';
import { useSettingsStore } from '../stores/settingsStore';

import { ChatInput, type ChatInputProps } from './ChatInput';
import { quotePreview, withQuote } from './quote';
import { DEFAULT_HTTP_BASE } from '../util/serverBase';
import type { ChatAttachment } from './types';

vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => (k: string) => k,
}));
const invokeMock = vi.fn();
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => invokeMock(...a) }));

// The chat holds the box's text; here a parent's state does.
function Held(props: Omit<ChatInputProps, 'text' | 'onTextChange'> & Partial<ChatInputProps>) {
  const [text, setText] = useState('');
  return <ChatInput text={text} onTextChange={setText} {...props} />;
}

function setup(over: Partial<ChatInputProps> = {}) {
  const onSend = vi.fn();
  const onClearQuote = vi.fn();
  const onAttachmentsChange = vi.fn();
  const onStop = vi.fn();
  const utils = render(
    <Held
      disabled={false}
      streaming={false}
      quotedText={null}
      pendingAttachments={[]}
      httpBase="http://srv:3100"
      authToken="tok"
      onSend={onSend}
      onStop={onStop}
      onClearQuote={onClearQuote}
      onAttachmentsChange={onAttachmentsChange}
      {...over}
    />,
  );
  const box = utils.container.querySelector('textarea')!;
  return { ...utils, box, onSend, onClearQuote, onAttachmentsChange, onStop };
}

beforeEach(() => { invokeMock.mockReset(); });

test.each([
  ['Enter sends', { key: 'Enter' }, true],
  ['Shift+Enter does not', { key: 'Enter', shiftKey: true }, false],
  ['Enter during IME composition does not', { key: 'Enter', isComposing: true }, false],
  ['IME keyCode 229 does not', { key: 'Enter', keyCode: 229 }, false],
])('%s', (_name, ev, sends) => {
  const { box, onSend } = setup();
  fireEvent.change(box, { target: { value: '  hello  ' } });
  fireEvent.keyDown(box, ev);
  if (sends) {
    expect(onSend).toHaveBeenCalledWith('hello');
    expect(box.value).toBe('');
  } else {
    expect(onSend).not.toHaveBeenCalled();
    expect(box.value).toBe('  hello  ');
  }
});

test('Enter between compositionstart and compositionend does not send', () => {
  const { box, onSend } = setup();
  fireEvent.change(box, { target: { value: '你' } });
  fireEvent.compositionStart(box);
  fireEvent.keyDown(box, { key: 'Enter' });
  expect(onSend).not.toHaveBeenCalled();
  fireEvent.compositionEnd(box);
  fireEvent.keyDown(box, { key: 'Enter' });
  expect(onSend).toHaveBeenCalledWith('你');
});

test.each([
  ['blank text', { }, '   '],
  ['disabled box', { disabled: true }, 'hi'],
  ['pending reply', { streaming: true }, 'hi'],
])('nothing is sent with a %s', (_n, over, value) => {
  const { box, onSend } = setup(over);
  fireEvent.change(box, { target: { value } });
  fireEvent.keyDown(box, { key: 'Enter' });
  expect(onSend).not.toHaveBeenCalled();
});

test('send button is disabled for blank text; stop button while streaming', () => {
  const a = setup();
  expect((screen.getByText('chat.send') as HTMLButtonElement).disabled).toBe(true);
  fireEvent.change(a.box, { target: { value: 'x' } });
  expect((screen.getByText('chat.send') as HTMLButtonElement).disabled).toBe(false);
  a.unmount();
  const b = setup({ streaming: true });
  fireEvent.click(screen.getByText('chat.stop'));
  expect(b.onStop).toHaveBeenCalled();
  // The user carries on typing where they were.
  expect(document.activeElement).toBe(b.box);
});

test('a quoted reply prefixes every quote line and clears the quote', () => {
  const { box, onSend, onClearQuote, onAttachmentsChange } = setup({ quotedText: 'line one\nline two' });
  fireEvent.change(box, { target: { value: 'answer' } });
  fireEvent.click(screen.getByText('chat.send'));
  expect(onSend).toHaveBeenCalledWith('> line one\n> line two\n\nanswer');
  expect(onClearQuote).toHaveBeenCalled();
  expect(onAttachmentsChange).toHaveBeenCalledWith([]);
});

test('quote helpers', () => {
  expect(withQuote(null, 't')).toBe('t');
  expect(withQuote('a', 't')).toBe('> a\n\nt');
  expect(quotePreview('x'.repeat(100))).toBe('x'.repeat(100));
  expect(quotePreview('x'.repeat(101))).toBe('x'.repeat(100) + '...');
});

test('attachments upload through the picker and become pending attachments', async () => {
  const existing: ChatAttachment = { id: '0', url: '/u/0', name: 'z', size: 1, mimeType: 'text/plain', type: 'file' };
  invokeMock.mockResolvedValue([
    { id: '1', url: '/u/a.png', name: 'a.png', size: 10, mimeType: 'image/png' },
    { id: '2', url: '/u/b.pdf', name: 'b.pdf', size: 20, mimeType: 'application/pdf' },
  ]);
  const { onAttachmentsChange } = setup({ pendingAttachments: [existing] });
  await act(async () => {
    fireEvent.click(screen.getByTitle('chat.addAttachment'));
  });
  expect(invokeMock).toHaveBeenCalledWith('pick_and_upload_files', { serverUrl: 'http://srv:3100', authToken: 'tok' });
  expect(onAttachmentsChange).toHaveBeenCalledWith([
    existing,
    { id: '1', type: 'image', url: '/u/a.png', name: 'a.png', size: 10, mimeType: 'image/png' },
    { id: '2', type: 'file', url: '/u/b.pdf', name: 'b.pdf', size: 20, mimeType: 'application/pdf' },
  ]);
});

test('a failed upload is told to the user in words; no server address falls back to the default', async () => {
  useSettingsStore.setState({ locale: 'en' });
  invokeMock.mockRejectedValue('Upload failed (404 Not Found): no such route');
  const err = vi.spyOn(console, 'error').mockImplementation(() => {});
  const { onAttachmentsChange } = setup({ httpBase: '', authToken: '' });
  await act(async () => {
    fireEvent.click(screen.getByTitle('chat.addAttachment'));
  });
  expect(invokeMock).toHaveBeenCalledWith('pick_and_upload_files', { serverUrl: DEFAULT_HTTP_BASE, authToken: null });
  expect(onAttachmentsChange).not.toHaveBeenCalled();
  expect(err).toHaveBeenCalledWith('Upload error:', 'Upload failed (404 Not Found): no such route');
  expect(useDialogQueue.getState().queue.map((d) => [d.kind, d.text])).toEqual([
    ['notice', 'Could not attach the file: Upload failed (404 Not Found): no such route'],
  ]);
  useDialogQueue.setState({ queue: [] });
  err.mockRestore();
});

test('removing a pending attachment drops only that one', () => {
  const list: ChatAttachment[] = [
    { id: 'a', url: '/a', name: 'a', size: 1, mimeType: 'text/plain', type: 'file' },
    { id: 'b', url: '/b', name: 'b', size: 1, mimeType: 'text/plain', type: 'file' },
  ];
  const { container, onAttachmentsChange } = setup({ pendingAttachments: list });
  fireEvent.click(container.querySelectorAll('.attachment-preview-remove')[0]);
  expect(onAttachmentsChange).toHaveBeenCalledWith([list[1]]);
});


test.each([
  [false, 'chat.inputPlaceholder'],
  [true, 'chat.offlinePlaceholder'],
])('disabled=%s: the placeholder says %s', (disabled, want) => {
  const { box } = setup({ disabled });
  expect(box.placeholder).toBe(want);
  expect(box.disabled).toBe(disabled);
});
