#!/usr/bin/env bash
# Bulk transfers through `kestrum-cmd` against curl doing the same transfer
# with the same loopback server (tests/support/bulk_http_server.py), in the
# same run:
#   upload_local_file of a file   vs  curl -F file=@FILE
#   download_file of a body       vs  curl -o FILE
# Prints, per transfer, the best wall time of each, their ratio and the
# peak memory of each. BENCH_MB sets the size (default 1000), BENCH_RUNS
# the runs (default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRUM_BUILD_DIR:-$root/build}"
cmd="$build/kestrum-cmd"
[ -x "$cmd" ] || { echo "build kestrum-cmd first (scripts/build.sh)"; exit 1; }
command -v curl >/dev/null || { echo "curl is needed"; exit 1; }
runs="${BENCH_RUNS:-3}"
bytes=$(( ${BENCH_MB:-1000} * 1000000 ))
work="$(mktemp -d)"
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

python3 "$root/tests/support/bulk_http_server.py" > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
base="http://127.0.0.1:$(head -n1 "$work/port")"

mkdir -p "$work/home/Downloads"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
# Real bytes on disk for the upload (not a sparse file), read once to be cached.
head -c "$bytes" /dev/urandom > "$work/up.bin"
cat "$work/up.bin" > /dev/null

now_ns() { date +%s%N; }

# Best of $runs wall-clock times (ms) of a command; fails when it fails.
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(now_ns)
    "$@" >"$work/out" 2>&1 || { cat "$work/out"; return 1; }
    t1=$(now_ns)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

peak_mib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1 || true
    awk '{ printf "%.1f", $1 / 1024 }' "$work/peak"
  else
    echo "?"
  fi
}

report() {  # name ours theirs peak_ours peak_theirs
  local ratio
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { if (b < 1) b = 1; printf "%.2f", a / b }')
  printf '%-28s %7s ms  vs curl %7s ms  ratio %sx   peak %s MiB vs %s MiB\n' "$1" "$2" "$3" "$ratio" "$4" "$5"
}

mb=$(( bytes / 1000000 ))
up_args="{\"path\":\"$work/up.bin\",\"serverUrl\":\"$base\"}"
ours=$(best_ms "$cmd" upload_local_file "$up_args")
theirs=$(best_ms curl -sS -f -F "file=@$work/up.bin" "$base/upload")
report "upload_local_file $mb MB" "$ours" "$theirs" \
  "$(peak_mib "$cmd" upload_local_file "$up_args")" \
  "$(peak_mib curl -sS -f -F "file=@$work/up.bin" "$base/upload")"

down_args="{\"url\":\"$base/bytes/$bytes\",\"fileName\":\"down.bin\"}"
ours=$(best_ms "$cmd" download_file "$down_args")
theirs=$(best_ms curl -sS -f -o "$work/curl.bin" "$base/bytes/$bytes")
report "download_file $mb MB" "$ours" "$theirs" \
  "$(peak_mib "$cmd" download_file "$down_args")" \
  "$(peak_mib curl -sS -f -o "$work/curl.bin" "$base/bytes/$bytes")"
