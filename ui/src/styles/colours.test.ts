// The style sheets name their colours through the tokens of index.css's
// `:root`: a colour is written as a hex value only there, once.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const HEX = /(?<=[\s:,(])#[0-9a-fA-F]{3,8}\b/g;
const pageRoot = join(__dirname, '..');
/** Every style sheet of the page (styles/ and the feature folders), relative to ui/src. */
const sheetsUnder = (dir: string): string[] =>
  readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) return sheetsUnder(p);
    return n.endsWith('.css') ? [relative(pageRoot, p)] : [];
  });
const sheets = sheetsUnder(pageRoot);

function outsideTokens(name: string): string[] {
  let text = readFileSync(join(pageRoot, name), 'utf8');
  if (name === 'styles/index.css') text = text.slice(text.indexOf('}') + 1);
  return (text.match(HEX) ?? []).map((h) => `${name}: ${h}`);
}

test('colours come only from the tokens', () => {
  expect(sheets).toEqual(expect.arrayContaining(['styles/index.css', 'chat/chat.css', 'skills/skills.css']));
  expect(sheets.flatMap(outsideTokens)).toEqual([]);
});

test('every token is one colour, and every colour used has its token', () => {
  const index = readFileSync(join(__dirname, 'index.css'), 'utf8');
  const root = index.slice(0, index.indexOf('}'));
  const defined = [...root.matchAll(/(--color-[\w-]+):/g)].map((m) => m[1]);
  expect(new Set(defined).size).toBe(defined.length);
  const used = new Set(sheets.flatMap((n) => [...readFileSync(join(pageRoot, n), 'utf8').matchAll(/var\((--color-[\w-]+)\)/g)].map((m) => m[1])));
  expect([...used].filter((t) => !defined.includes(t))).toEqual([]);
});

test('.settings-panel is defined once', () => {
  const heads = sheets.flatMap((n) =>
    [...readFileSync(join(pageRoot, n), 'utf8').matchAll(/^\.settings-panel\s*\{/gm)].map(() => n),
  );
  expect(heads).toEqual(['settings/settings.css']);
});
