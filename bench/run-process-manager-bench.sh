#!/usr/bin/env bash
# Builds and runs the process manager benchmark (plain C++, no Qt needed).
# Results also go to bench/out/process_manager.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/bench/out"
mkdir -p "$out"
g++ -std=c++20 -O2 -pthread -I"$root" \
  "$root/bench/process_manager_bench.cpp" "$root/runtimes/process_manager.cpp" \
  "$root/runtimes/child_spawn.cpp" "$root/runtimes/utf8.cpp" -o "$out/process_manager_bench"
"$out/process_manager_bench" | tee "$out/process_manager.txt"
