#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)"

# An installed program finds its data folder and an empty UTF-16LE config.ini; create them as an installer would.
data="${XDG_DATA_HOME:-$HOME/.local/share}/Lumapack"
if [ ! -f "$data/config.ini" ]; then
  mkdir -p "$data" && chmod 700 "$data"
  printf '\xff\xfe' > "$data/config.ini"
fi

if [ -x build/bin/lumapack ]; then
  exec build/bin/lumapack "$@"
fi
echo "lumapack: the program is not built yet; the libraries and tests are in build/." >&2
