// scripts/skips.py: the skips of a run (CTest, Vitest, node --test) counted,
// each one scripts/expected-skips.txt does not name reported as unexpected
// and failing the check.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const SKIPS = join(root, 'scripts', 'skips.py');
const work = mkdtempSync(join(tmpdir(), 'skips-test-'));
after(() => rmSync(work, { recursive: true, force: true }));

function skips(args) {
  const r = spawnSync('python3', [SKIPS, ...args], { encoding: 'utf8' });
  assert.equal(r.error, undefined);
  return { code: r.status, lines: r.stdout.trim().split('\n'), err: r.stderr };
}

// The TAP of a real `node --test` run of a file whose tests skip and todo.
function tapOfFixture() {
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT; // a run of its own, not a part of this one
  const r = spawnSync(process.execPath, ['--test', '--test-reporter=tap', join(here, 'fixtures', 'skipping.fixture.mjs')], {
    encoding: 'utf8',
    env,
  });
  const path = join(work, 'node.tap');
  writeFileSync(path, r.stdout);
  return path;
}

const CTEST_LOG = `100% tests passed, 0 tests failed out of 4

Total Test time (real) =   1.00 sec

The following tests did not run:
\t  2 - ListDirectory.UnreadableFolder (Skipped)
\t  3 - CopawStart.QwenSetUpSendsTheExactRequests (Skipped)
`;

const VITEST = {
  testResults: [
    {
      assertionResults: [
        { status: 'passed', fullName: 'lookup works' },
        { status: 'skipped', fullName: 'dictionaries something' },
        { status: 'todo', fullName: 'dictionaries later' },
      ],
    },
  ],
};

test('every skip is counted; those not listed are unexpected and fail the check', () => {
  const allowed = join(work, 'allowed.txt');
  writeFileSync(
    allowed,
    [
      '# comment',
      'ListDirectory.UnreadableFolder :: a user other than root',
      'needs a thing this machine lacks :: the thing',
      'a #hashed name :: x',
      'group * :: nothing',
      'inner* :: nothing',
    ].join('\n'),
  );
  const ctest = join(work, 'ctest.log');
  writeFileSync(ctest, CTEST_LOG);
  const vitest = join(work, 'vitest.json');
  writeFileSync(vitest, JSON.stringify(VITEST));
  const r = skips(['--allowed', allowed, '--ctest', ctest, '--vitest', vitest, '--tap', tapOfFixture()]);
  assert.equal(r.code, 1, r.lines.join('\n') + r.err);
  const unexpected = r.lines.filter((l) => l.startsWith('UNEXPECTED ')).sort();
  assert.deepEqual(unexpected, [
    'UNEXPECTED skipped (ctest): CopawStart.QwenSetUpSendsTheExactRequests [Skipped]',
    'UNEXPECTED skipped (node): left for later [todo: not written]',
    'UNEXPECTED skipped (node): skips for no named reason [skip: the link never came up]',
    'UNEXPECTED skipped (vitest): dictionaries later [todo]',
    'UNEXPECTED skipped (vitest): dictionaries something [skipped]',
  ]);
  assert.ok(r.lines.includes('skipped (node): needs a thing this machine lacks [skip: no such thing here]'), r.lines.join('\n'));
  assert.ok(r.lines.includes('skipped (node): a #hashed name [skip: x]'), r.lines.join('\n'));
  assert.ok(r.lines.includes('skipped (node): inner skip [skip: inner]'), r.lines.join('\n'));
  assert.equal(r.lines.at(-1), 'skipped 9 unexpected 5');
});

test('only listed skips: counted, and the check passes', () => {
  const ctest = join(work, 'ctest-ok.log');
  writeFileSync(ctest, CTEST_LOG.replace(/\t  3 - .*\n/, ''));
  const r = skips(['--ctest', ctest, '--vitest', join(work, 'absent.json')]);
  assert.equal(r.code, 0, r.lines.join('\n') + r.err);
  assert.deepEqual(r.lines, ['skipped (ctest): ListDirectory.UnreadableFolder [Skipped]', 'skipped 1 unexpected 0']);
});

test('every line of scripts/expected-skips.txt names a test and what the environment lacks', () => {
  const r = skips([]);
  assert.equal(r.code, 0, r.err);
  assert.deepEqual(r.lines, ['skipped 0 unexpected 0']);
  const bad = join(work, 'bad.txt');
  writeFileSync(bad, 'SomeSuite.SomeTest\n');
  const b = skips(['--allowed', bad]);
  assert.notEqual(b.code, 0);
  assert.match(b.err, /without ' :: ' and a reason/);
});
