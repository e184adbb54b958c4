#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the program need.
# A no-op when everything is installed already.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz harnesses (libFuzzer)
  clang libclang-rt-14-dev
  # foundation
  libcurl4-gnutls-dev libjsoncpp-dev libpugixml-dev libboost-regex-dev
  openssl xdg-utils libglib2.0-bin
  # toolkit and windows
  libgtk-3-dev libcairo2-dev libpango1.0-dev libwebkit2gtk-4.1-dev libx11-dev
  fonts-noto-cjk fontconfig librsvg2-bin xvfb xauth xdotool
  # pictures
  libmagick++-6.q16-dev libimagequant-dev libjpeg62-turbo-dev liblcms2-dev imagemagick python3-pil
  # documents
  libgs-dev ghostscript libzip-dev zip unzip qpdf libqpdf-dev poppler-utils
  python3-docx python3-openpyxl libreoffice-impress-nogui libreoffice-writer-nogui libreoffice-calc-nogui
  # media
  libavcodec-extra libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev
  libswresample-dev libswscale-dev libavdevice-dev ffmpeg libmediainfo0v5
  # audio
  libfluidsynth-dev timgm6mb-soundfont sox
  # gif
  gifsicle
  # benchmarks
  jpegoptim pngquant time util-linux
  # tests: a decimal-comma locale is built from its source by localedef
  locales
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
