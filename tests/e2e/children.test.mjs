// Children and local peers in the real app: a child started from the page
// never reads what the app was given on standard input, and a program of
// someone else's on a runtime's port is neither reported nor stopped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

import * as rig from './lib/app.mjs';

async function until(fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail('condition not met in time');
}

test('children get the null device, not the app\'s standard input', async () => {
  const app = await rig.launchApp({ stdin: 'pipe' });
  try {
    // The app keeps no reader on its input, so the write may fail with EPIPE.
    app.child.stdin.on('error', () => {});
    app.child.stdin.write('typed into the terminal\n');
    const launched = await rig.invokeInPage(app.page, 'launch_agent', {
      name: 'reader',
      command: 'sh',
      args: ['-c', 'readlink /proc/self/fd/0; cat; echo end'],
    });
    assert.equal(launched.ok, true, JSON.stringify(launched));
    const logs = await until(async () => {
      const r = await rig.invokeInPage(app.page, 'get_agent_logs', { name: 'reader' });
      return r.ok && r.value.includes('[stdout] end') ? r.value : null;
    });
    assert.deepEqual(logs, ['[stdout] /dev/null', '[stdout] end']);
    const listed = await rig.invokeInPage(app.page, 'list_agents', {});
    assert.deepEqual(listed.value.map((a) => a.name), ['reader']);
  } finally {
    app.child.stdin.end();
    await app.close();
  }
});

test('another program on the CoPaw port is not reported and survives a stop', async () => {
  const server = createServer(() => {});
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  const app = await rig.launchApp();
  try {
    const status = await rig.invokeInPage(app.page, 'get_local_copaw_status', { port });
    assert.deepEqual(status.value, { running: false, pid: null, port });
    const stopped = await rig.invokeInPage(app.page, 'stop_local_copaw', { port });
    assert.equal(stopped.ok, true);
    assert.equal(server.listening, true);
    // With CoPaw installed, a start on that port is refused with a clear text.
    const bin = join(app.home, '.kestrum/copaw/venv/bin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, 'copaw'), '#!/bin/sh\nexec sleep 30\n', { mode: 0o755 });
    const started = await rig.invokeInPage(app.page, 'start_local_copaw', { port });
    assert.equal(started.ok, false);
    assert.equal(started.error, `Cannot start CoPaw: Port ${port} is in use by another program (pid ${process.pid})`);
    const listed = await rig.invokeInPage(app.page, 'list_agents', {});
    assert.deepEqual(listed.value, []);
    // This test process is the listener: still here to answer.
    await new Promise((resolve, reject) => {
      const c = createServer().listen(0, '127.0.0.1', () => c.close(resolve)).on('error', reject);
    });
  } finally {
    await app.close();
    server.close();
  }
});
