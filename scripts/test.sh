#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build build -j"$jobs"

bash scripts/run-ctest.sh --test-dir build --output-on-failure -j"$jobs" --timeout 600

# The whole tree with clang too, compiled at -O0 without debug information (the cheapest build
# that still compiles every target), with warnings as errors: code only clang refuses or warns
# about fails here.
if [ "${LP_SKIP_CLANG:-0}" != "1" ] && command -v clang++ >/dev/null; then
  cmake --preset clang >/dev/null
  cmake --build build-clang -j"$jobs"
fi

# The thread sanitizer build covers the tests that race threads on purpose.
if [ "${LP_SKIP_TSAN:-0}" != "1" ] && [ -d tests/foundation ]; then
  cmake --preset tsan >/dev/null
  cmake --build build-tsan -j"$jobs" --target foundation_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan -L foundation -R 'Stress' --output-on-failure -j"$jobs" --timeout 600
fi

# Every fuzz harness runs 10 s over its committed corpus: inputs that once broke a parser
# stay fixed.
if [ "${LP_SKIP_FUZZ:-0}" != "1" ] && command -v clang++ >/dev/null; then
  LP_FUZZ_JOBS="$jobs" bash scripts/fuzz.sh 10
fi
