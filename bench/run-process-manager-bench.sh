#!/usr/bin/env bash
# Builds (into build/, after scripts/build.sh) and runs the process manager
# benchmark. Results also go to bench/out/process_manager.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRUM_BUILD_DIR:-$root/build}"
out="$root/bench/out"
mkdir -p "$out"
cmake --build "$build" --target process_manager_bench >/dev/null
"$build/bench/process_manager_bench" | tee "$out/process_manager.txt"
