#!/usr/bin/env bash
# Video and GIF benchmark: 20 GIFs through the GIF missions against gifsicle run by hand with
# the same arguments (time ratio, bytes equal); a 1080p clip through the video mission at each
# mode against the ffmpeg command line with the same settings (time ratio, SSIM of each against
# the source); 1,000 clips loaded into the list. Prints one figure a line. Usage: run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
build="${1:-$src/build-bench}"
tool="$build/bin/lp_bench_videogif"
[ -x "$tool" ] || { echo "videogif: $tool missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
now() { date +%s.%N; }

# ---- GIF ----
mkdir -p "$work/gif" "$work/gif_out" "$work/gif_hand"
for i in $(seq 0 19); do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$((240 + i * 8))x$((180 + i * 6)):rate=12:duration=2" \
    -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" "$work/gif/g$i.gif" </dev/null
done
"$tool" gif "$work/gif_out" 1 50 "$work"/gif/g*.gif > "$work/gif.txt"
mission_ms=$(sed -n 's/^gif_ms: //p' "$work/gif.txt")
t0=$(now)
equal=0
while read -r line; do
  args=(${line#args: })
  n=${#args[@]}
  mission_out="${args[$((n - 1))]}"
  hand_out="$work/gif_hand/$(basename "$mission_out")"
  args[$((n - 1))]="$hand_out"
  gifsicle "${args[@]}"
  cmp -s "$mission_out" "$hand_out" && equal=$((equal + 1))
done < <(grep '^args:' "$work/gif.txt")
hand_ms=$(echo "($(now) - $t0) * 1000" | bc -l)
echo "gif_mission_total: $mission_ms ms"
echo "gif_by_hand_total: $(printf %.1f "$hand_ms") ms"
echo "gif_time_ratio: $(echo "$mission_ms / $hand_ms" | bc -l | xargs printf %.3f)"
echo "gif_bytes_equal: $equal of 20"

# ---- Video ----
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=6 -f lavfi -i sine=duration=6 \
  -c:v libx264 -preset veryfast -b:v 8M -c:a aac -b:a 192k "$work/clip.mp4" </dev/null
presets=("-preset veryfast -tune zerolatency" "-preset medium" "-preset veryslow -tune film")
for mode in 0 1 2; do
  mkdir -p "$work/v$mode"
  "$tool" video "$work/v$mode" "$mode" 60 "$work/clip.mp4" > "$work/video$mode.txt"
  ms=$(sed -n 's/^video_ms: //p' "$work/video$mode.txt")
  out=$(sed -n 's/^video_out: //p' "$work/video$mode.txt")
  rate=$(sed -n 's/^video_bitrate: //p' "$work/video$mode.txt")
  t0=$(now)
  # The same settings by hand: 24 fps (15 + 60 % of the 15 above), the row's bit rate, AAC at 128k 44.1 kHz.
  ffmpeg -v error -y -i "$work/clip.mp4" -r 24 -c:v libx264 ${presets[$mode]} -b:v "$rate" -c:a aac -b:a 128k -ar 44100 \
    "$work/hand$mode.mp4" </dev/null
  hand=$(echo "($(now) - $t0) * 1000" | bc -l)
  ssim() { ffmpeg -v info -i "$1" -i "$work/clip.mp4" -lavfi "[1:v]fps=24[r];[0:v][r]ssim" -f null - </dev/null 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1; }
  echo "video_mode${mode}_mission: $ms ms"
  echo "video_mode${mode}_ffmpeg: $(printf %.1f "$hand") ms"
  echo "video_mode${mode}_time_ratio: $(echo "$ms / $hand" | bc -l | xargs printf %.3f)"
  echo "video_mode${mode}_bytes: $(stat -c %s "$out") vs $(stat -c %s "$work/hand$mode.mp4") B"
  echo "video_mode${mode}_ssim: $(ssim "$out") vs $(ssim "$work/hand$mode.mp4")"
done

# ---- Loading 1,000 clips ----
mkdir -p "$work/many"
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libx264 -preset ultrafast "$work/many/seed.mp4" </dev/null
for i in $(seq 0 999); do cp "$work/many/seed.mp4" "$work/many/c$i.mp4"; done
"$tool" load 1000 "$work/many"
