import { attachmentUrl, displayName, safeBaseName } from './attachmentNames';

test.each([
  ['report%20final.pdf', 'report final.pdf'],
  ['%E4%BD%A0%E5%A5%BD.txt', '你好.txt'],
  ['100%.txt', '100%.txt'],
  ['%E4%BD.txt', '%E4%BD.txt'],
  ['', 'file'],
  [undefined, 'file'],
])('display name of %j is %j', (raw, want) => {
  expect(displayName(raw as string)).toBe(want);
});

test.each([
  ['a.pdf', 'a.pdf'],
  ['../../.bashrc', 'bashrc'],
  ['.bashrc', 'bashrc'],
  ['..hidden', 'hidden'],
  ['...', 'file'],
  ['. .profile', 'profile'],
  ['notes.v2.txt', 'notes.v2.txt'],
  ['/etc/passwd', 'passwd'],
  ['dir\\evil.exe', 'evil.exe'],
  ['..', 'file'],
  ['a/', 'file'],
  ['x\u0000y\n.txt', 'xy.txt'],
])('base name of %j is %j', (raw, want) => {
  expect(safeBaseName(raw)).toBe(want);
});

test.each([
  ['/uploads/a.png', 'http://s:3100/uploads/a.png'],
  ['https://cdn/a.png', 'https://cdn/a.png'],
  ['http://cdn/a.png', 'http://cdn/a.png'],
])('address of %s', (url, want) => {
  expect(attachmentUrl(url, 'http://s:3100')).toBe(want);
});
