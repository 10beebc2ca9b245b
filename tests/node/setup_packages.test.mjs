// The README's set-up command installs what the installed package needs at
// run time: every package the .deb depends on is one that
// scripts/install-deps.sh installs (node counts when its command works).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

function packageDepends() {
  const cmake = readFileSync(resolve(root, 'packaging/install.cmake'), 'utf8');
  const found = /set\(CPACK_DEBIAN_PACKAGE_DEPENDS\s+"([^"]*)"\)/m.exec(cmake);
  assert.ok(found, 'packaging/install.cmake names the package dependencies');
  return found[1].split(',').map((d) => d.trim().split(/[\s(]/)[0]).filter(Boolean);
}

function setupPackages() {
  const script = readFileSync(resolve(root, 'scripts/install-deps.sh'), 'utf8');
  const list = /^PKGS=\(([\s\S]*?)^\)/m.exec(script);
  assert.ok(list, 'scripts/install-deps.sh has its PKGS list');
  const pkgs = new Set(list[1].split(/\s+/).filter(Boolean));
  // Node.js is added by the script itself when its command is missing.
  if (/missing\+=\(nodejs npm\)/.test(script)) pkgs.add('nodejs');
  return pkgs;
}

test('every run-time dependency of the package is installed by the set-up script', () => {
  const pkgs = setupPackages();
  const depends = packageDepends();
  assert.ok(depends.includes('xdg-utils'), 'the package opens links through xdg-open');
  for (const dep of depends) {
    if (dep === 'qt6-qpa-plugins') continue; // pulled in by qt6-base-dev
    assert.ok(pkgs.has(dep), `scripts/install-deps.sh installs ${dep}`);
  }
});
