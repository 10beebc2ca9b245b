#!/usr/bin/env bash
# Bulk transfers through `kestrum-cmd` against curl doing the same transfer
# with the same loopback server (tests/support/bulk_http_server.py), in the
# same run:
#   upload_local_file of a file   vs  curl -F file=@FILE
#   download_file of a body       vs  curl -o FILE
# Prints, per transfer, the best wall time of each, their ratio and the
# largest peak memory of each. BENCH_MB sets the size (default 1000), BENCH_RUNS
# the runs (default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRUM_BUILD_DIR:-$root/build}"
cmd="$build/kestrum-cmd"
[ -x "$cmd" ] || { echo "build kestrum-cmd first (scripts/build.sh)"; exit 1; }
command -v curl >/dev/null || { echo "curl is needed"; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed"; exit 1; }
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

# "BEST_MS PEAK_MIB" over $runs runs of a command: its best wall time and
# its largest peak resident memory, both from GNU time.
measure() {
  : > "$work/runs"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -a -o "$work/runs" "$@" >"$work/out" 2>&1 || { cat "$work/out"; return 1; }
  done
  awk '{ ms = $1 * 1000; if (best == "" || ms < best) best = ms; if ($2 > peak) peak = $2 }
       END { printf "%d %.1f", best, peak / 1024 }' "$work/runs"
}

report() {  # name "ours" "curl's" (each "MS MIB")
  set -- "$1" $2 $3
  awk -v n="$1" -v a="$2" -v pa="$3" -v b="$4" -v pb="$5" 'BEGIN {
    r = a / (b < 1 ? 1 : b)
    printf "%-28s %7d ms  vs curl %7d ms  ratio %.2fx   peak %s MiB vs %s MiB\n", n, a, b, r, pa, pb }'
}

mb=$(( bytes / 1000000 ))
up_args="{\"path\":\"$work/up.bin\",\"serverUrl\":\"$base\"}"
report "upload_local_file $mb MB" "$(measure "$cmd" upload_local_file "$up_args")" \
  "$(measure curl -sS -f -F "file=@$work/up.bin" "$base/upload")"

down_args="{\"url\":\"$base/bytes/$bytes\",\"fileName\":\"down.bin\"}"
report "download_file $mb MB" "$(measure "$cmd" download_file "$down_args")" \
  "$(measure curl -sS -f -o "$work/curl.bin" "$base/bytes/$bytes")"
