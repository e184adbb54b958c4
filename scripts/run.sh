#!/usr/bin/env bash
# Installs what is missing, builds the program with what it runs (helpers, modules, the
# shell-extension servers and host, resources; not the tests) and starts it.
# LP_JOBS sets the number of build jobs; by default one per CPU this process may use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${LP_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "run.sh: LP_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi
cmake --preset default >/dev/null
cmake --build build -j"$jobs" --target lp_program

if [ -x build/bin/lumapack ]; then
  exec build/bin/lumapack "$@"
fi
echo "lumapack: the program is not built yet; the libraries are in build/." >&2
exit 1
