// Hand-written code tokenizer for chat code blocks. Small and predictable:
// one pass, first matching rule wins, no regex backtracking on long input.

export type TokenType =
  | 'keyword'
  | 'string'
  | 'comment'
  | 'number'
  | 'function'
  | 'property'
  | 'plain'
  | 'punctuation';

export interface Token {
  type: TokenType;
  text: string;
}

export const TOKEN_COLORS: Record<TokenType, string> = {
  keyword: '#0000FF',
  string: '#A31515',
  comment: '#008000',
  number: '#098658',
  function: '#795E26',
  property: '#001080',
  plain: '#2D2620',
  punctuation: '#2D2620',
};

const KEYWORDS: Record<string, Set<string>> = {
  js: new Set(
    'const let var function return if else for while do switch case break continue new delete typeof instanceof in of try catch finally throw class extends super this import export default from as async await yield true false null undefined void with'.split(
      ' ',
    ),
  ),
  python: new Set(
    'def class return if elif else for while break continue pass import from as try except finally raise with yield lambda and or not in is True False None self global nonlocal del assert async await'.split(
      ' ',
    ),
  ),
  go: new Set(
    'func return if else for range switch case default break continue go select chan defer fallthrough goto package import var const type struct interface map make new append len cap nil true false iota'.split(
      ' ',
    ),
  ),
  rust: new Set(
    'fn let mut const return if else for while loop break continue match struct enum impl trait pub use mod crate self super type where as in ref move async await dyn true false Some None Ok Err'.split(
      ' ',
    ),
  ),
  java: new Set(
    'public private protected static final abstract class interface extends implements return if else for while do switch case break continue new this super try catch finally throw throws import package void int long double float boolean char byte short true false null instanceof'.split(
      ' ',
    ),
  ),
  sql: new Set(
    'SELECT FROM WHERE INSERT INTO VALUES UPDATE SET DELETE CREATE TABLE ALTER DROP INDEX JOIN LEFT RIGHT INNER OUTER ON AND OR NOT NULL IS IN LIKE BETWEEN ORDER BY GROUP HAVING LIMIT OFFSET AS DISTINCT COUNT SUM AVG MIN MAX UNION ALL EXISTS CASE WHEN THEN ELSE END PRIMARY KEY FOREIGN REFERENCES DEFAULT INTEGER TEXT REAL BLOB VARCHAR BOOLEAN'.split(
      ' ',
    ),
  ),
  bash: new Set(
    'if then else elif fi for while do done case esac in function return exit echo export local readonly shift set unset source true false'.split(
      ' ',
    ),
  ),
};

const ALIASES: Record<string, string> = {
  javascript: 'js',
  typescript: 'js',
  ts: 'js',
  tsx: 'js',
  jsx: 'js',
  html: 'js',
  css: 'js',
  json: 'js',
  xml: 'js',
  py: 'python',
  golang: 'go',
  rs: 'rust',
  c: 'java',
  cpp: 'java',
  'c++': 'java',
  csharp: 'java',
  cs: 'java',
  sh: 'bash',
  shell: 'bash',
  zsh: 'bash',
  mysql: 'sql',
  postgres: 'sql',
  sqlite: 'sql',
};

/** The tag after alias mapping (unknown tags stay as they are). */
export function resolveLanguage(lang?: string | null): string {
  const tag = (lang ?? '').toLowerCase().trim();
  return ALIASES[tag] ?? tag;
}

function keywordSet(resolved: string): Set<string> {
  return KEYWORDS[resolved] ?? KEYWORDS.js;
}

const isDigit = (c: string) => c >= '0' && c <= '9';
const isHex = (c: string) => isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
const isLetter = (c: string) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
const isWordStart = (c: string) => isLetter(c) || c === '_' || c === '$';
const isWordChar = (c: string) => isWordStart(c) || isDigit(c);
const isSpace = (c: string) => /\s/.test(c);

export function tokenizeCode(code: string, lang?: string | null): Token[] {
  const resolved = resolveLanguage(lang);
  const keywords = keywordSet(resolved);
  const hashComments = resolved === 'python' || resolved === 'bash';
  const sqlComments = resolved === 'sql';
  const cComments = !hashComments && !sqlComments;
  const lineMarker = hashComments ? '#' : sqlComments ? '--' : '//';

  const tokens: Token[] = [];
  const n = code.length;
  let i = 0;
  const push = (type: TokenType, end: number) => {
    tokens.push({ type, text: code.slice(i, end) });
    i = end;
  };

  while (i < n) {
    const c = code[i];

    // (1) block comment
    if (cComments && code.startsWith('/*', i)) {
      const close = code.indexOf('*/', i + 2);
      push('comment', close < 0 ? n : close + 2);
      continue;
    }
    // (2) line comment
    if (code.startsWith(lineMarker, i)) {
      const nl = code.indexOf('\n', i);
      push('comment', nl < 0 ? n : nl);
      continue;
    }
    // (3) strings
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      let end = n;
      while (j < n) {
        const d = code[j];
        if (d === '\\') {
          j += 2;
          continue;
        }
        if (d === c) {
          end = j + 1;
          break;
        }
        if (d === '\n' && c !== '`') {
          end = j;
          break;
        }
        j++;
      }
      push('string', Math.min(end, n));
      continue;
    }
    // (4) numbers
    if (isDigit(c) || (c === '.' && i + 1 < n && isDigit(code[i + 1]))) {
      let j = i;
      if (c === '0' && (code[i + 1] === 'x' || code[i + 1] === 'X')) {
        j = i + 2;
        while (j < n && (isHex(code[j]) || code[j] === '_')) j++;
      } else {
        while (j < n) {
          const d = code[j];
          if (isDigit(d) || d === '.' || d === '_' || d === 'e' || d === 'E') j++;
          else break;
        }
      }
      push('number', j);
      continue;
    }
    // (5) words
    if (isWordStart(c)) {
      let j = i + 1;
      while (j < n && isWordChar(code[j])) j++;
      const word = code.slice(i, j);
      let type: TokenType = 'plain';
      if (keywords.has(word)) type = 'keyword';
      else if (code[j] === '(') type = 'function';
      else if (i > 0 && code[i - 1] === '.') type = 'property';
      push(type, j);
      continue;
    }
    // (6) white space
    if (isSpace(c)) {
      let j = i + 1;
      while (j < n && isSpace(code[j])) j++;
      push('plain', j);
      continue;
    }
    // (7) anything else
    push('punctuation', i + 1);
  }
  return tokens;
}
