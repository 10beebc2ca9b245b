// The Debian package built from this build folder: its metadata and
// dependencies, its desktop entry and AppStream metainfo, lintian, and the
// installed app (unpacked into a temporary root) started under Xvfb with its
// page loaded and the MCP bridge running from the installed location.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, launchApp, invokeInPage, projectVersion } from './lib/app.mjs';
import { childrenOf } from './lib/proc.mjs';

const work = mkdtempSync(join(tmpdir(), 'kestrum-install-'));
const root = join(work, 'root');
let deb;
let app;

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...opts });
  if (r.error) throw r.error;
  return { code: r.status, out: `${r.stdout}${r.stderr}` };
}

// The command lines (argv) of the children of `pid` that run the MCP bridge.
function bridgeChildren(pid) {
  const found = [];
  for (const child of childrenOf(pid)) {
    try {
      const argv = readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0');
      if (argv.some((a) => a.endsWith('mcp-bridge.mjs'))) found.push(argv);
    } catch {
      /* gone meanwhile */
    }
  }
  return found;
}

before(() => {
  const out = join(work, 'pkg');
  const r = run('cpack', ['-G', 'DEB', '--config', join(buildDir(), 'CPackConfig.cmake'), '-B', out]);
  assert.equal(r.code, 0, r.out);
  const debs = readdirSync(out).filter((f) => f.endsWith('.deb'));
  assert.equal(debs.length, 1, r.out);
  deb = join(out, debs[0]);
  execFileSync('dpkg-deb', ['-x', deb, root]);
});

after(async () => {
  // Quitting leaves managed children running: end the bridge first.
  if (app) await invokeInPage(app.page, 'stop_mcp_bridge').catch(() => {});
  await app?.close();
  rmSync(work, { recursive: true, force: true });
});

test('the package depends on its libraries and on what the app runs', () => {
  const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();
  assert.equal(field('Package'), 'kestrum-desktop');
  assert.equal(field('Version'), projectVersion());
  const depends = field('Depends').split(/,\s*/).map((d) => d.split(/[\s(]/)[0]);
  // Computed from the binaries, and declared for the bridge, links and page.
  for (const name of ['libqt6webenginecore6', 'libqt6widgets6', 'libsodium23', 'libqt6keychain1', 'libc6',
    'nodejs', 'xdg-utils', 'qt6-qpa-plugins', 'fonts-noto-cjk', 'fonts-noto-color-emoji']) {
    assert.ok(depends.includes(name), `${name} missing from Depends: ${field('Depends')}`);
  }
});

test('installed files: programs, bridge, desktop entry, icons and metainfo validate', () => {
  const usr = join(root, 'usr');
  for (const f of ['bin/kestrum-desktop', 'bin/kestrum-cmd', 'share/kestrum-desktop/scripts/mcp-bridge.mjs',
    'share/doc/kestrum-desktop/copyright']) {
    assert.ok(existsSync(join(usr, f)), `${f} is not installed`);
  }
  for (const size of [16, 24, 32, 48, 64, 128, 256]) {
    const png = join(usr, `share/icons/hicolor/${size}x${size}/apps/kestrum-desktop.png`);
    const id = execFileSync('identify', ['-format', '%w %h', png], { encoding: 'utf8' });
    assert.equal(id, `${size} ${size}`, png);
  }
  // The drawing itself, for any other size.
  assert.match(readFileSync(join(usr, 'share/icons/hicolor/scalable/apps/kestrum-desktop.svg'), 'utf8'), /^<svg [^>]*viewBox="0 0 256 256"/);
  const desktop = join(usr, 'share/applications/kestrum-desktop.desktop');
  const v = run('desktop-file-validate', [desktop]);
  assert.equal(v.code, 0, v.out);
  assert.equal(v.out.trim(), '', v.out);
  const entry = readFileSync(desktop, 'utf8');
  assert.match(entry, /^Name=ORLIX Desktop$/m);
  assert.match(entry, /^Exec=kestrum-desktop$/m);
  assert.match(entry, /^Icon=kestrum-desktop$/m);
  const a = run('appstreamcli', ['validate', '--no-net', '--explain',
    join(usr, 'share/metainfo/com.orlix.desktop.metainfo.xml')]);
  assert.equal(a.code, 0, a.out);
});

test('the installed kestrum-cmd --help names the installed documentation, which is there', () => {
  const r = run(join(root, 'usr/bin/kestrum-cmd'), ['--help']);
  assert.equal(r.code, 0, r.out);
  const docs = join(root, 'usr/share/doc/kestrum-desktop');
  assert.ok(r.out.includes(`\nDocumentation: ${docs} (README.md`), r.out);
  for (const f of ['README.md', 'docs/ARCHITECTURE.md', 'docs/INSTALL.md', 'docs/ENVIRONMENT.md'])
    assert.ok(existsSync(join(docs, f)), `${f} is not installed`);
});

test('lintian finds no error in the package', () => {
  const r = run('lintian', ['--no-tag-display-limit', deb]);
  const errors = r.out.split('\n').filter((l) => l.startsWith('E:'));
  assert.deepEqual(errors, [], r.out);
});

test('the installed app loads its page, groups with its menu entry and runs the installed bridge', async () => {
  const home = mkdtempSync(join(work, 'home-'));
  mkdirSync(join(home, '.kestrum'));
  writeFileSync(join(home, '.kestrum', 'mcp-config.json'), '[]');
  app = await launchApp({ program: join(root, 'usr/bin/kestrum-desktop'), home });
  await app.page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, { timeout: 30000 });

  // The launcher matches the window by its class: the entry's StartupWMClass.
  const wmClass = /^StartupWMClass=(.*)$/m.exec(
    readFileSync(join(root, 'usr/share/applications/kestrum-desktop.desktop'), 'utf8'))[1];
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  assert.ok(tree.includes(`"ORLIX Desktop": ("kestrum-desktop" "${wmClass}")`), tree);

  const started = await invokeInPage(app.page, 'start_mcp_bridge');
  assert.equal(started.ok, true, JSON.stringify(started));
  assert.deepEqual(started.value, []);
  // The bridge child runs the script of the installed tree.
  const script = join(root, 'usr/share/kestrum-desktop/scripts/mcp-bridge.mjs');
  const bridges = bridgeChildren(app.child.pid);
  assert.equal(bridges.length, 1, JSON.stringify(bridges));
  assert.equal(bridges[0][1], script, JSON.stringify(bridges[0]));
  const stopped = await invokeInPage(app.page, 'stop_mcp_bridge');
  assert.equal(stopped.ok, true, JSON.stringify(stopped));
  assert.deepEqual(bridgeChildren(app.child.pid), []);
});
