#!/usr/bin/env bash
# Benchmarks of the server's local actions through `kestrum-cmd action`,
# each against a plain tool in the same run:
#   read_file of a 50 MB text file        vs  cat (time and peak memory)
#   read_file of 50 MB of ordinary text (quotes, tabs, letters beyond ASCII)
#                                          vs  cat
#   list_directory of 100,000 entries     vs  ls -f
#   run_shell of `true`                   vs  sh -c true (added latency)
# Prints one line per benchmark with both times and their ratio.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRUM_BUILD_DIR:-$root/build}"
cmd="$build/kestrum-cmd"
[ -x "$cmd" ] || { echo "build kestrum-cmd first (scripts/build.sh)"; exit 1; }
runs="${BENCH_RUNS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# Best of $runs wall-clock times (ms) of a command, output discarded.
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(now_ns)
    "$@" >/dev/null 2>&1
    t1=$(now_ns)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# Peak resident memory (MiB) of one run of a command; "?" without GNU time.
peak_mib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1 || true
    awk '{ printf "%.1f", $1 / 1024 }' "$work/peak"
  else
    echo "?"
  fi
}

report() {  # name ours theirs
  local ratio
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { if (b < 1) b = 1; printf "%.1f", a / b }')
  printf '%-34s %8s ms  vs %8s ms  ratio %sx\n' "$1" "$2" "$3" "$ratio"
}

# 50 MB of text lines.
{ yes "the quick brown fox jumps over the lazy dog 0123456789" || true; } | head -c 52428800 > "$work/big.txt"
ours=$(best_ms "$cmd" action read_file "{\"path\":\"$work/big.txt\"}")
theirs=$(best_ms cat "$work/big.txt")
report "read_file 50 MB" "$ours" "$theirs"
printf '%-34s %8s MiB vs %8s MiB\n' "read_file 50 MB peak memory" \
  "$(peak_mib "$cmd" action read_file "{\"path\":\"$work/big.txt\"}")" "$(peak_mib cat "$work/big.txt")"

# 50 MB of ordinary text: quotes, tabs and letters beyond ASCII to escape
# or carry through.
{ yes $'"Quoted"\tcolumns\tand plain words, caf\u00e9 na\u00efve \u00e5ngstr\u00f6m 0123456789' || true; } |
  head -c 52428800 > "$work/mixed.txt"
# Cut back to the last whole line, so the file stays valid UTF-8.
truncate -s "$(( $(wc -c < "$work/mixed.txt") - $(tail -c 200 "$work/mixed.txt" | tail -n 1 | wc -c) ))" "$work/mixed.txt"
ours=$(best_ms "$cmd" action read_file "{\"path\":\"$work/mixed.txt\"}")
theirs=$(best_ms cat "$work/mixed.txt")
report "read_file 50 MB ordinary text" "$ours" "$theirs"

# 100,000 entries.
mkdir "$work/many"
(cd "$work/many" && seq -f "entry-%06g" 1 100000 | xargs touch)
ours=$(best_ms "$cmd" action list_directory "{\"path\":\"$work/many\"}")
theirs=$(best_ms ls -f "$work/many")
report "list_directory 100,000 entries" "$ours" "$theirs"

# Added latency of run_shell over a bare shell.
ours=$(best_ms "$cmd" action run_shell '{"command":"true"}')
theirs=$(best_ms sh -c true)
report "run_shell true" "$ours" "$theirs"
printf 'run_shell added latency: %s ms\n' "$((ours - theirs))"
