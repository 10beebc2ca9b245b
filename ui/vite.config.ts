import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { CONTENT_SECURITY_POLICY } from './src/util/contentPolicy';

/**
 * The program's version: it is written once, in the project line of
 * CMakeLists.txt; the page gets it as __KESTRUM_VERSION__ (see config.ts).
 */
export function projectVersion(): string {
  const text = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /^project\(\S+ VERSION ([^\s)]+)/m.exec(text);
  if (!found) throw new Error('CMakeLists.txt names no project VERSION');
  return found[1];
}

// The page runs inside Qt 6.4 WebEngine (Chromium 102).
export default defineConfig({
  plugins: [
    react(),
    // The built page carries its Content-Security-Policy first in <head>,
    // ahead of every script (the development server's inline preamble would
    // not pass it, so it is left out there).
    {
      name: 'content-security-policy',
      apply: 'build',
      transformIndexHtml: () => [
        {
          tag: 'meta',
          attrs: { 'http-equiv': 'Content-Security-Policy', content: CONTENT_SECURITY_POLICY },
          injectTo: 'head-prepend',
        },
      ],
    },
  ],
  define: { __KESTRUM_VERSION__: JSON.stringify(projectVersion()) },
  base: '/',
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    globals: true,
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Rendering the whole root view under jsdom can take a few seconds on a
    // busy machine; the default 5 s limit made those tests flaky.
    testTimeout: 20000,
    // Type-level tests (*.test-d.ts): the native command map refuses a
    // misspelt command or argument.
    typecheck: { enabled: true, include: ['src/**/*.test-d.ts'] },
  },
});
