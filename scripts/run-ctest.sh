#!/usr/bin/env bash
# Runs ctest with the given arguments; GTK tests need a display, so without one they get a
# virtual one.
set -euo pipefail
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ctest "$@"
fi
exec ctest "$@"
