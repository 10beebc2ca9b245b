import { resolveLanguage, tokenizeCode, type TokenType } from './tokenizeCode';

const kinds = (code: string, lang?: string) =>
  tokenizeCode(code, lang)
    .filter((t) => t.text.trim() !== '')
    .map((t) => [t.type, t.text] as [TokenType, string]);

test.each([
  ['TS', 'js'],
  ['  Python ', 'python'],
  ['golang', 'go'],
  ['rs', 'rust'],
  ['c++', 'java'],
  ['cs', 'java'],
  ['zsh', 'bash'],
  ['postgres', 'sql'],
  ['json', 'js'],
  ['kotlin', 'kotlin'],
  ['', ''],
])('alias %j resolves to %j', (tag, want) => {
  expect(resolveLanguage(tag)).toBe(want);
});

test.each<[string, string | undefined, [TokenType, string][]]>([
  // alias TS uses the js keywords
  ['const x = foo(1)', 'TS', [['keyword', 'const'], ['plain', 'x'], ['punctuation', '='], ['function', 'foo'], ['punctuation', '('], ['number', '1'], ['punctuation', ')']]],
  // unknown tag: js keywords and // comments
  ['let a // note\nreturn', 'kotlin', [['keyword', 'let'], ['plain', 'a'], ['comment', '// note'], ['keyword', 'return']]],
  // no tag at all
  ['/* a\nb */ null', undefined, [['comment', '/* a\nb */'], ['keyword', 'null']]],
  // unclosed block comment runs to the end
  ['x /* open', 'js', [['plain', 'x'], ['comment', '/* open']]],
  // SQL keywords are case-sensitive, -- comments
  ['select SELECT -- hi', 'sql', [['plain', 'select'], ['keyword', 'SELECT'], ['comment', '-- hi']]],
  // python # comments and keywords
  ['def f(): # c', 'py', [['keyword', 'def'], ['function', 'f'], ['punctuation', '('], ['punctuation', ')'], ['punctuation', ':'], ['comment', '# c']]],
  // bash comment style
  ['echo $HOME # x', 'sh', [['keyword', 'echo'], ['plain', '$HOME'], ['comment', '# x']]],
  // escaped quote inside a double-quoted string
  ['"a\\"b" x', 'js', [['string', '"a\\"b"'], ['plain', 'x']]],
  // an unclosed double-quoted string ends at the line break
  ['"abc\nfoo', 'js', [['string', '"abc'], ['plain', 'foo']]],
  // single quotes too
  ["'ab\nx", 'js', [['string', "'ab"], ['plain', 'x']]],
  // back-quoted strings run across lines
  ['`a\nb` c', 'js', [['string', '`a\nb`'], ['plain', 'c']]],
  // unclosed string runs to the end
  ['"abc', 'js', [['string', '"abc']]],
  // numbers
  ['0x1F 1.5e3 .5 1_000', 'js', [['number', '0x1F'], ['number', '1.5e3'], ['number', '.5'], ['number', '1_000']]],
  // function names win over properties after a point
  ['a.b.c()', 'js', [['plain', 'a'], ['punctuation', '.'], ['property', 'b'], ['punctuation', '.'], ['function', 'c'], ['punctuation', '('], ['punctuation', ')']]],
  // case matters for keywords
  ['True true', 'python', [['keyword', 'True'], ['plain', 'true']]],
  ['Some(x)', 'rust', [['keyword', 'Some'], ['punctuation', '('], ['plain', 'x'], ['punctuation', ')']]],
])('tokenize %j as %j', (code, lang, want) => {
  expect(kinds(code, lang)).toEqual(want);
});

test('tokens cover the whole text in order', () => {
  const code = 'function f(a) {\n  return a.b + "x\\n" // done\n}\n';
  expect(tokenizeCode(code, 'js').map((t) => t.text).join('')).toBe(code);
});
