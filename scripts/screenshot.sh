#!/usr/bin/env bash
# Starts a program on a virtual display (xvfb-run) and saves a screenshot of the whole screen.
#   scripts/screenshot.sh OUT.png [--wait SECONDS] [--screen WxHxDEPTH] -- PROGRAM [ARGS...]
# Example: scripts/screenshot.sh /tmp/demo.png -- build/bin/toolkitdemo
set -euo pipefail
out=""
wait_s=3
screen="1280x800x24"
while [ $# -gt 0 ]; do
  case "$1" in
    --wait) wait_s="$2"; shift 2 ;;
    --screen) screen="$2"; shift 2 ;;
    --) shift; break ;;
    *) if [ -z "$out" ]; then out="$1"; shift; else break; fi ;;
  esac
done
if [ -z "$out" ] || [ $# -eq 0 ]; then
  echo "usage: $0 OUT.png [--wait SECONDS] [--screen WxHxDEPTH] -- PROGRAM [ARGS...]" >&2
  exit 2
fi
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
export LP_SHOT_OUT="$out" LP_SHOT_WAIT="$wait_s"
xvfb-run -a -s "-screen 0 $screen" bash -c '
  "$@" &
  pid=$!
  sleep "$LP_SHOT_WAIT"
  if command -v import >/dev/null; then
    import -window root "$LP_SHOT_OUT"
  else
    xwd -root -silent | convert xwd:- "$LP_SHOT_OUT"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' shot "$@"
echo "$out"
