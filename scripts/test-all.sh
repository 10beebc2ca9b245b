#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: the folder
# include graph check, the command -> file table check, the C++ tests
# (CTest, GUI ones under Xvfb), the page's unit tests (Vitest) and the Node
# tests (MCP bridge, end-to-end runs of the real app), and type-checks the
# page and the MCP bridge. Ends with one line "N passed, N failed, N skipped".
# A skipped test counts as skipped only when scripts/expected-skips.txt
# names it (its environment lacks a named thing); any other skip or todo is
# a failure (scripts/skips.py).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRUM_BUILD_DIR:-$root/build}"
out="$build/test-results"

"$root/scripts/install-deps.sh" || exit 1
"$root/scripts/build.sh" || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }
mkdir -p "$out"

if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --no-sandbox"
fi
export KESTRUM_BUILD_DIR="$build"
# Tests that need a session bus start their own; nothing may autolaunch one
# through X11 (it would outlive the run).
export DBUS_SESSION_BUS_ADDRESS="unix:path=$build/no-session-bus"

passed=0
failed=0
add() { passed=$((passed + $1)); failed=$((failed + $2)); }
rm -f "$out/ctest.log" "$out/vitest.json" "$out/node.tap"

# The folders include each other one way only (one counted check).
echo "== Folder include graph"
if python3 "$root/scripts/folder-graph.py"; then add 1 0; else add 0 1; fi

# Every registered command has its row in docs/ARCHITECTURE.md, naming the
# file that defines it (one counted check).
echo "== Command -> file table"
if python3 "$root/scripts/command-table.py"; then add 1 0; else add 0 1; fi

# The page's command map names only native commands and arguments, typed as
# the native side reads them (one counted check).
echo "== Page command map"
if python3 "$root/scripts/page-commands.py"; then add 1 0; else add 0 1; fi

# No statement awaits beside a temporary g++ 12 destroys twice (one counted
# check; tests/coawait shows which shapes those are).
echo "== co_await temporaries"
if python3 "$root/scripts/coawait-temporaries.py"; then add 1 0; else add 0 1; fi

# The page and the MCP bridge type-check (`vite build` and esbuild strip
# the types without checking them; one counted check each).
echo "== Type check: the page"
if (cd "$root/ui" && npx tsc --noEmit -p .); then add 1 0; else add 0 1; fi
echo "== Type check: the MCP bridge"
if (cd "$root/scripts/mcp-bridge" && npx tsc --noEmit -p .); then add 1 0; else add 0 1; fi

# The page's lint (ESLint: TypeScript's rules and the rules of hooks; one
# counted check).
echo "== Lint: the page"
if (cd "$root/ui" && npx eslint --max-warnings 0 .); then add 1 0; else add 0 1; fi

# C++ tests: one Xvfb for the whole run (GUI tests need a display).
echo "== C++ tests"
# A tray host (trayer) runs beside the GUI tests so the tray is real.
(cd "$build" && xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  tray_pid=""
  if command -v trayer >/dev/null; then
    trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
    tray_pid=$!
    # Wait until the tray host has its window up (it then owns the tray), so
    # no GUI test starts without a tray and falls back to minimising.
    for _ in $(seq 1 100); do
      xwininfo -root -tree 2>/dev/null | grep -qi trayer && break
      sleep 0.1
    done
    sleep 0.5
  fi
  ctest --output-on-failure -j4 --timeout 300
  rc=$?
  [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null
  exit $rc') 2>&1 | tee "$out/ctest.log"
line=$(grep -E '^[0-9]+% tests passed' "$out/ctest.log" | tail -1)
if [ -n "$line" ]; then
  total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
  # CTest counts a skipped test (GTEST_SKIP) among those that passed.
  cskipped=$(grep -cE '^\s*[0-9]+ - .* \((Skipped|Disabled)\)\s*$' "$out/ctest.log")
  add $((total - bad - cskipped)) "$bad"
else
  add 0 1
fi

# Page unit tests.
if [ -f "$root/ui/package.json" ]; then
  echo "== Page unit tests (Vitest)"
  rm -f "$out/vitest.json"
  (cd "$root/ui" && npx vitest run --reporter=default --reporter=json --outputFile="$out/vitest.json") > "$out/vitest.log" 2>&1
  vitest_rc=$?
  tail -40 "$out/vitest.log"
  if [ -f "$out/vitest.json" ]; then
    read -r p f < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.numFailedTestSuites||0))' "$out/vitest.json")
    # A type error or an unhandled error fails the run without failing a test.
    if [ "$vitest_rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; echo "Vitest exited with $vitest_rc"; fi
    add "$p" "$f"
  else
    add 0 1
  fi
fi

# Node tests: tests/node/**/*.test.mjs (bridge, fake peers) and
# tests/e2e/**/*.test.mjs (the real app under Xvfb; installed_app.test.mjs
# builds the Debian package and starts the app installed from it).
node_tests=$(find "$root/tests/node" "$root/tests/e2e" -name '*.test.mjs' 2>/dev/null | sort)
if [ -n "$node_tests" ]; then
  echo "== Node tests"
  if [ -f "$root/tests/package.json" ]; then (cd "$root/tests" && npm install --no-audit --no-fund --silent) || true; fi
  # shellcheck disable=SC2086
  xvfb-run -a -s "-screen 0 1920x1080x24" node --test --test-concurrency=1 --test-reporter=tap $node_tests > "$out/node.tap" 2>&1
  tail -60 "$out/node.tap"
  p=$(grep -E '^# pass ' "$out/node.tap" | tail -1 | awk '{print $3}')
  f=$(grep -E '^# fail ' "$out/node.tap" | tail -1 | awk '{print $3}')
  add "${p:-0}" "${f:-1}"
fi

# Skips: each one named in scripts/expected-skips.txt is counted as
# skipped; each other one is a failure.
echo "== Skipped tests"
python3 "$root/scripts/skips.py" --ctest "$out/ctest.log" --vitest "$out/vitest.json" --tap "$out/node.tap" > "$out/skips.log"
cat "$out/skips.log"
read -r _ skipped _ unexpected < <(tail -1 "$out/skips.log")
if [ -z "${skipped:-}" ] || [ -z "${unexpected:-}" ]; then skipped=0; unexpected=1; echo "the skips could not be counted"; fi
failed=$((failed + unexpected))

echo "${passed} passed, ${failed} failed, $((skipped - unexpected)) skipped"
[ "$failed" -eq 0 ]
