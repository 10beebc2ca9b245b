// The page's own source files (tests and test helpers left out), read by
// tests that check a rule over every page file.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';

/** The page's folder (ui/src). */
export const pageRoot = join(__dirname, '..');

/** Every page source file under `dir` (`.ts` and `.tsx`, or only `.tsx` with `viewsOnly`). */
export function pageSources(dir: string = pageRoot, viewsOnly = false): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'test' ? [] : pageSources(path, viewsOnly);
    const source = viewsOnly ? /\.tsx$/.test(name) : /\.tsx?$/.test(name);
    return source && !/\.test(-d)?\.tsx?$/.test(name) ? [path] : [];
  });
}

/** The path of a page file relative to ui/src. */
export const pagePath = (path: string) => relative(pageRoot, path);

/** A view file's syntax tree. */
export function parseView(path: string): ts.SourceFile {
  return ts.createSourceFile(path, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
}

/** Calls `visit` for every node of the tree. */
export function eachNode(node: ts.Node, visit: (n: ts.Node) => void): void {
  visit(node);
  ts.forEachChild(node, (child) => eachNode(child, visit));
}
