// The real app's status bar when the link cannot be opened: the user reads
// what happened, in words, while the page keeps retrying. Two ways: a wss://
// address whose name does not resolve (the default service address on a
// machine without network) and a server that answers HTTP 404 instead of
// the upgrade. Screenshots land in build/test-results/link_errors/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir } from './lib/app.mjs';
import { openSignedIn } from './lib/signed_in.mjs';

const shots = join(buildDir(), 'test-results', 'link_errors');

/** Waits until the status bar's error reads `text` and returns the bar's own texts. */
async function statusError(page, text) {
  try {
    await page.waitForFunction((t) => document.querySelector('.status-error')?.textContent === t, { timeout: 20000 }, text);
  } catch (e) {
    const bar = await page.$eval('[data-testid="status-bar"]', (b) => b.textContent).catch(() => '(no status bar)');
    throw new Error(`${e.message}; the status bar reads: ${bar}`);
  }
  return page.$eval('.status-error', (e) => ({ text: e.textContent, title: e.getAttribute('title') }));
}

/** A loopback HTTP server that answers every request, the link's upgrade included, with 404. */
async function notFoundServer() {
  const server = createServer((req, res) => {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    wsUrl: `ws://127.0.0.1:${port}`,
    httpUrl: `http://127.0.0.1:${port}`,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

const rows = [
  {
    name: 'a wss:// address whose name does not resolve',
    peer: async () => ({
      wsUrl: 'wss://kestrum-no-such-host.invalid',
      httpUrl: 'https://kestrum-no-such-host.invalid',
      close: async () => {},
    }),
    shown: 'Host not found',
    logged: '[WsClient] Opening failed: Host not found',
    shot: 'host-not-found.png',
  },
  {
    name: 'a server that answers HTTP 404 instead of opening the link',
    peer: notFoundServer,
    shown: 'The server answered HTTP 404 (Not Found) instead of opening the link',
    logged: '[WsClient] Opening failed: QWebSocketPrivate::processHandshake: Unhandled http status code: 404 (Not Found).',
    shot: 'http-404.png',
  },
];

for (const row of rows) {
  test(`the status bar says why the link cannot open: ${row.name}`, async () => {
    const peer = await row.peer();
    let app;
    try {
      app = await openSignedIn(peer);
      const shown = await statusError(app.page, row.shown);
      assert.deepEqual(shown, { text: row.shown, title: row.shown });
      mkdirSync(shots, { recursive: true });
      await app.page.screenshot({ path: join(shots, row.shot) });
      // The log keeps the socket's own full text; the command's answer is the one shown.
      await app.waitForOutput(new RegExp(escape(row.logged)));
      await app.waitForOutput(new RegExp(escape(`connect_server result: Err(${JSON.stringify(row.shown)})`)));
      assert.doesNotMatch(app.stdout(), /connect_server result: Err\("Unknown error"\)/);
    } finally {
      await app?.close();
      await peer.close();
    }
  });
}

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
