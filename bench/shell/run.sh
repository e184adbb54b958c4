#!/usr/bin/env bash
# The program's cold start and the hand-over from a second start (real processes, headless).
set -euo pipefail
build="${1:-build-bench}"
python3 "$(dirname "$0")/window_bench.py" "$build"
# The start on the GTK backend (start time, memory with the child processes, web processes).
if [ -n "${DISPLAY:-}" ]; then
  python3 "$(dirname "$0")/gtk_start_bench.py" "$build"
elif command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$(dirname "$0")/gtk_start_bench.py" "$build"
fi
