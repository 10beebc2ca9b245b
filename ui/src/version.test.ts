// @vitest-environment node
// The version is written once, in CMakeLists.txt: the page's and the
// package's follow it.
import { readFileSync } from 'node:fs';
import { APP_VERSION } from './config';

const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');
const project = /^project\(\S+ VERSION ([^\s)]+)/m.exec(read('../../CMakeLists.txt'))?.[1];

test('the page and its package carry the version of CMakeLists.txt', () => {
  expect(project).toMatch(/^\d+\.\d+\.\d+/);
  expect(APP_VERSION).toBe(project);
  expect(JSON.parse(read('../package.json')).version).toBe(project);
  expect(JSON.parse(read('../package-lock.json')).version).toBe(project);
});
