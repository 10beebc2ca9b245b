// The page's HTTP goes through native/http.ts: no other page file calls the
// web engine's fetch itself (tests may, to stand in for it).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'test' ? [] : sources(path);
    return /\.tsx?$/.test(name) && !/\.test(-d)?\.tsx?$/.test(name) ? [path] : [];
  });
}

test('only native/http.ts calls fetch', () => {
  const root = join(__dirname, '..');
  const callers = sources(root)
    .filter((path) => /(^|[^\w.])fetch\(/.test(readFileSync(path, 'utf8')))
    .map((path) => relative(root, path));
  expect(callers).toEqual(['native/http.ts']);
});
