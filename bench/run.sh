#!/usr/bin/env bash
# Builds the tree in Release into build-bench, then runs every benchmark: each program named
# bench_* and each script bench/*/run.sh (given the build folder as its first argument).
# Every benchmark prints one figure a line as "name: value unit".
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${LP_BENCH_JOBS:-3}" >/dev/null

status=0
for exe in "$build"/bin/bench_*; do
  [ -x "$exe" ] || continue
  "$exe" || { echo "$(basename "$exe"): failed" >&2; status=1; }
done
for script in bench/*/run.sh; do
  [ -f "$script" ] || continue
  bash "$script" "$PWD/$build" || { echo "$script: failed" >&2; status=1; }
done
exit $status
