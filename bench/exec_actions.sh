#!/usr/bin/env bash
# Benchmarks of the server's local actions through `kestrum-cmd action`,
# each against a plain tool in the same run:
#   read_file of a 50 MB text file (ASCII)           vs  cat (time and peak memory)
#   read_file of 50 MB of ordinary text (quotes, tabs, letters beyond ASCII)
#                                                     vs  cat
#   read_file of 50 MB of text where most lines need escapes (quotes, tabs,
#     backslashes, control characters, 2-4 byte characters)  vs  cat
#   list_directory of 100,000 entries                vs  ls -f
#   run_shell of `true`                              vs  sh -c true (added latency)
# Each pair runs BENCH_RUNS times (default 7), ours and the peer's
# alternately, so both meet the same load; each line prints the medians,
# the ratio and, where there is one, its goal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRUM_BUILD_DIR:-$root/build}"
cmd="${KESTRUM_CMD:-$build/kestrum-cmd}"
[ -x "$cmd" ] || { echo "build kestrum-cmd first (scripts/build.sh)"; exit 1; }
runs="${BENCH_RUNS:-7}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# Wall-clock time (tenths of a millisecond) of one run, output discarded.
time_once() {
  local t0 t1
  t0=$(now_ns)
  "$@" >/dev/null 2>&1 || true
  t1=$(now_ns)
  echo $(( (t1 - t0) / 100000 ))
}

median() {  # tenths of a millisecond, one a line -> milliseconds
  sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 10 }'
}

# Medians of $runs runs of ours and the peer's, taken alternately:
# "OURS THEIRS" in milliseconds. The peer's command follows "--".
paired_ms() {
  local ours=() theirs=() a b
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  : > "$work/ours"
  : > "$work/theirs"
  for _ in $(seq "$runs"); do
    a=$(time_once "${ours[@]}")
    b=$(time_once "${theirs[@]}")
    echo "$a" >> "$work/ours"
    echo "$b" >> "$work/theirs"
  done
  echo "$(median < "$work/ours") $(median < "$work/theirs")"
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

report() {  # name "ours theirs" peer goal
  local ours theirs ratio
  read -r ours theirs <<< "$2"
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b < 0.1) b = 0.1; printf "%.1f", a / b }')
  printf '%-36s %8s ms  vs %-8s %8s ms  ratio %4sx%s\n' "$1" "$ours" "$3" "$theirs" "$ratio" "${4:+  (goal <= $4)}"
}

read_file_vs_cat() {  # name file
  cat "$2" > /dev/null  # in the page cache for both
  report "$1" "$(paired_ms "$cmd" action read_file "{\"path\":\"$2\"}" -- cat "$2")" cat 5x
}

# Cuts a file back to its last whole line, so it stays valid UTF-8.
whole_lines() {
  truncate -s "$(( $(wc -c < "$1") - $(tail -c 300 "$1" | tail -n 1 | wc -c) ))" "$1"
}

# 50 MB of text lines.
{ yes "the quick brown fox jumps over the lazy dog 0123456789" || true; } | head -c 52428800 > "$work/big.txt"
read_file_vs_cat "read_file 50 MB" "$work/big.txt"
printf '%-36s %8s MiB vs %-8s %8s MiB\n' "read_file 50 MB peak memory" \
  "$(peak_mib "$cmd" action read_file "{\"path\":\"$work/big.txt\"}")" cat "$(peak_mib cat "$work/big.txt")"

# 50 MB of ordinary text: quotes, tabs and letters beyond ASCII to escape
# or carry through.
{ yes $'"Quoted"\tcolumns\tand plain words, caf\u00e9 na\u00efve \u00e5ngstr\u00f6m 0123456789' || true; } |
  head -c 52428800 > "$work/mixed.txt"
whole_lines "$work/mixed.txt"
read_file_vs_cat "read_file 50 MB ordinary text" "$work/mixed.txt"

# 50 MB where three lines of four need escapes: quotes, tabs, backslashes,
# control characters (six-byte escapes), characters of two to four bytes.
escapes=$'"Quoted"\tcol\\umn\x01 caf\u00e9 na\u00efve \u65e5\u672c \U0001D11E and "more" words\tend\n'
escapes+=$'C:\\Users\\name\\notes.txt\t"x"\x1f \u00e5ngstr\u00f6m \u6771\u4eac \U0001F600 plain words here 0123456789\n'
escapes+=$'{"key": "value", "tab":\t"a\\b"}\x7f\x02 d\u00e9j\u00e0 vu \u4e2d\u6587 \U00010348 then some ordinary text\n'
escapes+='the quick brown fox jumps over the lazy dog 0123456789 and a few more words'
{ yes "$escapes" || true; } | head -c 52428800 > "$work/escapes.txt"
whole_lines "$work/escapes.txt"
read_file_vs_cat "read_file 50 MB text to escape" "$work/escapes.txt"

# The same kinds, most of the text beyond ASCII (Cyrillic, CJK): every line
# has quotes and tabs, the check of the characters weighs most.
wide=$'"\u041f\u0440\u0438\u0432\u0435\u0442"\t\u043c\u0438\u0440\t\u0438 "\u043a\u0430\u0432\u044b\u0447\u043a\u0438" \\ \u0432 \u0441\u0442\u0440\u043e\u043a\u0435\x01\n'
wide+=$'"\u65e5\u672c\u8a9e"\t\u6771\u4eac\t\u300c\u5f15\u7528\u300d"\u4e2d\u6587" \u6d4b\u8bd5 \U0001F600 \\'
{ yes "$wide" || true; } | head -c 52428800 > "$work/wide.txt"
whole_lines "$work/wide.txt"
read_file_vs_cat "read_file 50 MB wide text to escape" "$work/wide.txt"

# 100,000 entries.
mkdir "$work/many"
(cd "$work/many" && seq -f "entry-%06g" 1 100000 | xargs touch)
report "list_directory 100,000 entries" "$(paired_ms "$cmd" action list_directory "{\"path\":\"$work/many\"}" -- ls -f "$work/many")" "ls -f"

# Added latency of run_shell over a bare shell.
shell="$(paired_ms "$cmd" action run_shell '{"command":"true"}' -- sh -c true)"
report "run_shell true" "$shell" "sh -c"
read -r ours theirs <<< "$shell"
printf 'run_shell added latency: %s ms\n' "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.1f", a - b }')"
