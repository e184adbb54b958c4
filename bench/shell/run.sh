#!/usr/bin/env bash
# The program's cold start and the hand-over from a second start (real processes, headless).
set -euo pipefail
build="${1:-build-bench}"
python3 "$(dirname "$0")/window_bench.py" "$build"
