// The page's own questions and notices: plain text, Enter and Escape, one at
// a time, and no built-in JavaScript dialog anywhere in the page's code.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { DialogHost } from './DialogHost';
import { askConfirm, showNotice, useDialogQueue } from './appDialogs';
import { useSettingsStore } from '../stores/settingsStore';

afterEach(() => {
  cleanup();
  useDialogQueue.setState({ queue: [] });
});

const key = (k: string) => act(async () => void fireEvent.keyDown(document.activeElement ?? document.body, { key: k }));

test.each([
  ['Enter', true],
  ['Escape', false],
])('a question answered with %s gives %s; the page behind never sees the key', async (k, want) => {
  const behind = vi.fn();
  window.addEventListener('keydown', behind);
  render(<DialogHost />);
  let answer: boolean | undefined;
  await act(async () => void askConfirm('"desktop-shell" needs <exec> & more').then((a) => (answer = a)));
  // Plain text: quotes and angle brackets as written, nothing escaped or parsed.
  expect(document.querySelector('.app-dialog-text')!.textContent).toBe('"desktop-shell" needs <exec> & more');
  expect(document.activeElement?.className).toContain('app-dialog-primary');
  await key(k);
  expect(answer).toBe(want);
  expect(document.querySelector('.app-dialog')).toBeNull();
  expect(behind).not.toHaveBeenCalled();
  window.removeEventListener('keydown', behind);
});

test('the focus goes back to what opened the dialog', async () => {
  const opener = document.body.appendChild(document.createElement('button'));
  opener.focus();
  render(<DialogHost />);
  await act(async () => void askConfirm('install?'));
  expect(document.activeElement?.className).toContain('app-dialog-primary');
  await key('Escape');
  expect(document.activeElement).toBe(opener);
  opener.remove();
});

test('notices wait their turn; buttons follow the page language', async () => {
  useSettingsStore.getState().setLocale('zh');
  render(<DialogHost />);
  const closed: string[] = [];
  await act(async () => {
    void showNotice('first').then(() => closed.push('first'));
    void showNotice('second').then(() => closed.push('second'));
  });
  expect(screen.getByText('first')).toBeTruthy();
  expect(screen.queryByText('second')).toBeNull();
  await act(async () => void fireEvent.click(screen.getByText('确定')));
  expect(closed).toEqual(['first']);
  expect(screen.getByText('second')).toBeTruthy();
  await key('Escape');
  expect(closed).toEqual(['first', 'second']);
  useSettingsStore.getState().setLocale('en');
});

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

test('no built-in JavaScript dialog in the page code', () => {
  const root = join(__dirname, '..');
  const found = sources(root).flatMap((p) =>
    readFileSync(p, 'utf8')
      .split('\n')
      .map((line, i) => [line, i] as const)
      .filter(([line]) => /(^|[^.\w])(window\.)?(alert|confirm|prompt)\(/.test(line) && !/^\s*(\/\/|\*)/.test(line))
      .map(([line, i]) => `${relative(root, p)}:${i + 1}: ${line.trim()}`),
  );
  expect(found).toEqual([]);
});

test.each([
  ['the card itself (a click on its text)', () => (document.querySelector('.app-dialog') as HTMLElement).focus(), true],
  ['nowhere (the page body)', () => (document.activeElement as HTMLElement | null)?.blur(), true],
])('a notice closes with Enter when the focus is on %s', async (_where, moveFocus, want) => {
  render(<DialogHost />);
  let closed = false;
  await act(async () => void showNotice('Saved to /home/u/Downloads/a.txt').then(() => (closed = true)));
  act(() => moveFocus());
  await act(async () => void fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Enter' }));
  expect(closed).toBe(want);
  expect(document.querySelector('.app-dialog')).toBeNull();
});

test('Enter on Cancel cancels', async () => {
  render(<DialogHost />);
  let answer: boolean | undefined;
  await act(async () => void askConfirm('discard?').then((a) => (answer = a)));
  const cancel = document.querySelector('.app-dialog-secondary') as HTMLButtonElement;
  cancel.focus();
  // What a browser does with Enter on a focused button: the key, then a click.
  await act(async () => {
    fireEvent.keyDown(cancel, { key: 'Enter' });
    fireEvent.click(cancel);
  });
  expect(answer).toBe(false);
});

test.each([
  ['on the focused button', () => undefined],
  ['on the card itself', () => (document.querySelector('.app-dialog') as HTMLElement).focus()],
  ['with the focus gone to the page', () => (document.activeElement as HTMLElement).blur()],
])('a question whose primary answer throws work away holds the focus on the safe answer; Enter %s gives it', async (_where, moveFocus) => {
  render(<DialogHost />);
  let answer: boolean | undefined;
  await act(async () => void askConfirm('discard?', { confirmLabel: 'Discard', cancelLabel: 'Keep editing', safeAnswer: 'cancel' }).then((a) => (answer = a)));
  expect(document.activeElement?.textContent).toBe('Keep editing');
  moveFocus();
  await key('Enter');
  expect(answer).toBe(false);
  expect(document.querySelector('.app-dialog')).toBeNull();
});
