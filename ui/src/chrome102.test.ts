// The page runs in Qt WebEngine 6.4 (Chromium 102). This check refuses page
// code that uses platform features that engine does not have. Features that are
// fine there (structuredClone 98, Array.prototype.at 92, findLast 97,
// Object.hasOwn 93, replaceAll 85) are not listed.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const FORBIDDEN: [RegExp, string][] = [
  [/AbortSignal\.timeout\b/, 'AbortSignal.timeout (Chromium 103): use an AbortController and a timer'],
  [/AbortSignal\.any\b/, 'AbortSignal.any (Chromium 116)'],
  [/\.(toSorted|toReversed|toSpliced)\(/, 'change-array-by-copy methods (Chromium 110)'],
  [/\bPromise\.withResolvers\b/, 'Promise.withResolvers (Chromium 119)'],
  [/\b(Object|Map)\.groupBy\b/, 'Object.groupBy / Map.groupBy (Chromium 117)'],
  [/\bArray\.fromAsync\b/, 'Array.fromAsync (Chromium 121)'],
  [/\bURL\.canParse\b/, 'URL.canParse (Chromium 120)'],
  [/\bResponse\.json\(/, 'static Response.json (Chromium 105)'],
  [/\.(isWellFormed|toWellFormed)\(/, 'well-formed string methods (Chromium 111)'],
  [/\.(union|intersection|symmetricDifference|isSubsetOf)\(/, 'Set methods (Chromium 122)'],
  [/for\s+await\s*\([^)]*\.body\b/, 'async iteration of a ReadableStream (Chromium 124): use getReader()'],
  [/['"]Ed25519['"]/, 'WebCrypto Ed25519: use tweetnacl or @noble'],
  [/\.showPopover\(|\bpopover=/, 'popover API (Chromium 114)'],
  [/:has\(/, 'CSS :has() (Chromium 105)'],
  [/@container\b|container-type\s*:/, 'CSS container queries (Chromium 105)'],
  [/\b\d+(\.\d+)?(dvh|svh|lvh|dvw|svw|lvw)\b/, 'dynamic viewport units (Chromium 108)'],
  [/color-mix\(/, 'color-mix() (Chromium 111)'],
  [/text-wrap\s*:\s*(balance|pretty)/, 'text-wrap balance (Chromium 114)'],
  [/\/[^/\n]+\/[a-z]*v[a-z]*\.test\(|new RegExp\([^)]*['"][a-z]*v[a-z]*['"]\)/, 'RegExp v flag (Chromium 112)'],
];

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return files(p);
    return /\.(ts|tsx|css)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

test('page code uses nothing newer than Chromium 102', () => {
  const root = __dirname;
  const found: string[] = [];
  for (const file of files(root)) {
    const text = readFileSync(file, 'utf8');
    for (const [re, what] of FORBIDDEN) {
      if (re.test(text)) found.push(`${relative(root, file)}: ${what}`);
    }
  }
  expect(found).toEqual([]);
});

test('the check catches AbortSignal.timeout', () => {
  expect(FORBIDDEN[0][0].test('fetch(u, { signal: AbortSignal.timeout(5000) })')).toBe(true);
});
