// The page's HTTP goes through native/http.ts: no other page file calls the
// web engine's fetch itself (tests may, to stand in for it).
import { readFileSync } from 'node:fs';
import { pagePath, pageSources } from '../test/pageSources';

test('only native/http.ts calls fetch', () => {
  const callers = pageSources()
    .filter((path) => /(^|[^\w.])fetch\(/.test(readFileSync(path, 'utf8')))
    .map(pagePath);
  expect(callers).toEqual(['native/http.ts']);
});
