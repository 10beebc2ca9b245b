#!/usr/bin/env bash
# Starts the fake service of the tests (tests/fake-service/) on a free port of
# 127.0.0.1, then ORLIX Desktop against it for this run (KESTRUM_SERVER_URL,
# through scripts/run-app.sh); the service stops when the app ends. Installs
# and builds what is missing first. Sign in with any phone number and the
# password secret123. Arguments go to the app.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ ! -d "$root/tests/node_modules" ]; then
  (cd "$root/tests" && npm install --no-audit --no-fund)
fi

work="$(mktemp -d)"
log="$work/fake-service.log"
node "$root/tests/fake-service/main.mjs" --port 0 >"$log" 2>&1 &
service=$!
stop_service() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  rm -rf "$work"
}
trap stop_service EXIT

# Its first line names the address it listens on; wait at most 30 s for it,
# and no longer than the service lives.
address=""
for _ in $(seq 1 300); do
  address="$(sed -nE 's#^fake service: .*WebSocket (ws://127\.0\.0\.1:[0-9]+/ws)$#\1#p' "$log")"
  [ -n "$address" ] && break
  kill -0 "$service" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$address" ]; then
  echo "The fake service did not start:" >&2
  cat "$log" >&2
  exit 1
fi
echo "Fake service at $address; sign in with any phone number and the password secret123."

KESTRUM_SERVER_URL="$address" bash "$root/scripts/run-app.sh" "$@"
