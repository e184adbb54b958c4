#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, the "fuzz" preset) and runs each for SECONDS
# (default 60) over a copy of its committed seed corpus, then prints the executions per
# harness. Exits 1 when a harness found a crash, a leak or a broken property; the input is
# then in build-fuzz/artifacts/<harness>/.
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
#
# LP_FUZZ_JOBS   harnesses run at the same time (default 1)
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
all=(profile list_file command_frames base64 json office_package media_probe picture)
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=("${all[@]}")
jobs=${LP_FUZZ_JOBS:-1}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (scripts/deps.sh installs it)" >&2
  exit 2
fi
cmake --preset fuzz >/dev/null || exit 2
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}" || exit 2

# Leaks inside the system libraries the harnesses load are theirs, not ours.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"

run_one() {
  local h=$1 work=build-fuzz/corpus/$1 artifacts=build-fuzz/artifacts/$1
  rm -rf "$work" && mkdir -p "$work" "$artifacts"
  cp fuzz/corpus/"$h"/* "$work"/
  local start
  start=$(date +%s)
  # Inputs up to 64 KiB: enough for every format's structure, small enough to stay fast.
  build-fuzz/bin/fuzz_"$h" "$work" -max_total_time="$seconds" -max_len=65536 -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" >build-fuzz/fuzz_"$h".log 2>&1
  local rc=$?
  local execs
  execs=$(grep -m1 'stat::number_of_executed_units' build-fuzz/fuzz_"$h".log | awk '{print $2}')
  echo "fuzz: $h: ${execs:-?} executions in $(( $(date +%s) - start )) s, exit $rc"
  if [ $rc -ne 0 ]; then
    grep -E 'ERROR|SUMMARY|Test unit written|runtime error' build-fuzz/fuzz_"$h".log | head -8
  fi
  return $rc
}

failed=0
running=0
pids=()
for h in "${harnesses[@]}"; do
  run_one "$h" &
  pids+=($!)
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
