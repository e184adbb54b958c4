#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)"

if [ -x build/bin/lumapack ]; then
  exec build/bin/lumapack "$@"
fi
echo "lumapack: the program is not built yet; the libraries and tests are in build/." >&2
