import { fireEvent, render, screen } from '@testing-library/react';
import { VaultDialog, vaultFormError } from './VaultDialog';
import { translate } from '../i18n';

test.each<[boolean, string, string, string | null]>([
  [false, '', '', '请输入密码'],
  [false, 'x', '', null],
  [true, '', '', '请输入密码'],
  [true, 'abc', 'abc', '密码至少4位'],
  [true, 'abcd', 'abce', '两次密码不一致'],
  [true, 'abcd', 'abcd', null],
])('setup=%s password=%j confirm=%j -> %j', (setup, pw, confirm, want) => {
  // The same Chinese texts whatever the page's language.
  for (const lang of ['zh', 'en']) expect(vaultFormError(setup, pw, confirm, (key) => translate(lang, key))).toBe(want);
});

function open(isSetup: boolean, error?: string) {
  const onSubmit = vi.fn();
  const onClose = vi.fn();
  const utils = render(<VaultDialog isSetup={isSetup} error={error} onSubmit={onSubmit} onClose={onClose} />);
  const inputs = [...utils.container.querySelectorAll('input')];
  return { ...utils, inputs, onSubmit, onClose };
}

test('set-up form: refuses 3 characters, sends 4 with an equal confirmation', () => {
  const d = open(true);
  expect(screen.getByText('设置秘洞密码')).toBeTruthy();
  expect(d.inputs.length).toBe(2);
  expect(document.activeElement).toBe(d.inputs[0]);
  fireEvent.change(d.inputs[0], { target: { value: 'abc' } });
  fireEvent.change(d.inputs[1], { target: { value: 'abc' } });
  fireEvent.click(screen.getByText('设置并进入'));
  expect(screen.getByText('密码至少4位')).toBeTruthy();
  expect(d.onSubmit).not.toHaveBeenCalled();
  fireEvent.change(d.inputs[0], { target: { value: 'abcd' } });
  expect(screen.queryByText('密码至少4位')).toBeNull(); // typing clears the local error
  fireEvent.change(d.inputs[1], { target: { value: 'abcd' } });
  fireEvent.keyDown(d.inputs[1], { key: 'Enter' });
  expect(d.onSubmit).toHaveBeenCalledWith('abcd', 'abcd');
});

test('unlock form: empty sends nothing, Enter submits the password alone, Escape closes', () => {
  const d = open(false);
  expect(screen.getByText('输入秘洞密码')).toBeTruthy();
  expect(d.inputs.length).toBe(1);
  fireEvent.click(screen.getByText('解锁'));
  expect(screen.getByText('请输入密码')).toBeTruthy();
  expect(d.onSubmit).not.toHaveBeenCalled();
  fireEvent.change(d.inputs[0], { target: { value: 'pw' } });
  fireEvent.keyDown(d.inputs[0], { key: 'Enter' });
  expect(d.onSubmit).toHaveBeenCalledWith('pw');
  fireEvent.keyDown(d.inputs[0], { key: 'Escape' });
  expect(d.onClose).toHaveBeenCalledTimes(1);
});

test('outer error wins; a click outside closes, inside does not', () => {
  const d = open(false, '密码错误');
  fireEvent.click(screen.getByText('解锁'));
  expect(screen.getByText('密码错误')).toBeTruthy();
  fireEvent.click(d.container.querySelector('.vault-dialog')!);
  expect(d.onClose).not.toHaveBeenCalled();
  fireEvent.click(d.container.querySelector('.vault-overlay')!);
  expect(d.onClose).toHaveBeenCalled();
});

test('a refused password is selected for typing again', () => {
  const onSubmit = vi.fn();
  const onClose = vi.fn();
  const r = render(<VaultDialog isSetup={false} error={null} onSubmit={onSubmit} onClose={onClose} />);
  const input = r.container.querySelector('input')!;
  fireEvent.change(input, { target: { value: 'wrong-pw' } });
  fireEvent.keyDown(input, { key: 'Enter' });
  r.getByText('取消').focus();
  r.rerender(<VaultDialog isSetup={false} error="密码错误" onSubmit={onSubmit} onClose={onClose} />);
  expect(document.activeElement).toBe(input);
  expect([input.selectionStart, input.selectionEnd]).toEqual([0, 'wrong-pw'.length]);
});
