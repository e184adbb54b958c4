#!/usr/bin/env bash
# Video and GIF benchmark: 20 GIFs through the GIF missions against gifsicle run by hand with
# the same arguments (time ratio, bytes equal); a 1080p clip through the video mission at each
# mode against the ffmpeg command line doing the same work (time and CPU ratios, identical
# streams, SSIM of each against the source); 10,000 clips loaded into the list; a 2x2 GIF with a
# 100 MB comment added to the GIF page, its peak memory against ffprobe's on the same file.
# Prints one figure a line. Usage: run.sh BUILD_DIR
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
# The ffmpeg run must do the engine's work, no more and no less; the outputs' video and sound
# streams come out identical, which the script checks. What the command line needs spelled out:
# - the mission's own parameters (printed by the driver): bit rate, preset and tune, the output
#   frame rate, the sound's bit rate and sample rate;
# - the engine's H.264 set-up for every preset: at most 2 B-frames and qcompress 0.5 (x264's
#   defaults would be 0 B-frames under zerolatency, 3 at medium, 8 at veryslow, qcomp 0.6);
# - the engine's frame choice at a lower rate: of the source frames that round to the same output
#   slot it keeps the first, where "-r" keeps another set (146 frames instead of 144 here) and the
#   fps filter the last. The select filter below keeps the same frames with the same times.
# The same selection makes the SSIM reference, so SSIM measures the encoding, not the choice.
# Timing: a warm-up pair, then 3 pairs whose order alternates (on this machine the first of two
# back-to-back runs pays for the huge pages the second then finds free), medians of the mission
# time against ffmpeg's wall time and of each process's CPU time.
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=6 -f lavfi -i sine=duration=6 \
  -c:v libx264 -preset veryfast -b:v 8M -c:a aac -b:a 192k "$work/clip.mp4" </dev/null
field() { sed -n "s/^$1: //p" "$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }
echo "video_load_before: $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in 0 1 2; do
  txt="$work/video$mode.txt"
  run_engine() {
    rm -rf "$work/v$mode" && mkdir -p "$work/v$mode"
    /usr/bin/time -f "%U %S" -o "$work/cpu_e" "$tool" video "$work/v$mode" "$mode" 60 "$work/clip.mp4" > "$txt" 2>/dev/null
  }
  run_engine
  rate=$(field video_rate "$txt")
  read -r abits arate <<< "$(field video_audio "$txt")"
  # shellcheck disable=SC2206
  options=($(field video_options "$txt"))
  pick="select='isnan(prev_selected_t)+gt(round(t*$rate),round(prev_selected_t*$rate))',settb=1/($rate),setpts=round(T*$rate)"
  run_hand() {
    local t0
    t0=$(now)
    /usr/bin/time -f "%U %S" -o "$work/cpu_h" ffmpeg -v error -y -i "$work/clip.mp4" -vf "$pick" -fps_mode passthrough \
      -r "$rate" -c:v libx264 "${options[@]}" -bf 2 -qcomp 0.5 -b:v "$(field video_bitrate "$txt")" \
      -c:a aac -b:a "$abits" -ar "$arate" "$work/hand$mode.mp4" </dev/null
    hand_ms=$(echo "($(now) - $t0) * 1000" | bc -l)
  }
  run_hand
  em=() hm=() ec=() hc=()
  for rep in 1 2 3; do
    if [ $((rep % 2)) -eq 1 ]; then run_engine; run_hand; else run_hand; run_engine; fi
    em+=("$(field video_ms "$txt")") hm+=("$hand_ms")
    ec+=("$(awk '{print $1 + $2}' "$work/cpu_e")") hc+=("$(awk '{print $1 + $2}' "$work/cpu_h")")
  done
  out=$(field video_out "$txt")
  e_ms=$(median "${em[@]}") h_ms=$(median "${hm[@]}") e_cpu=$(median "${ec[@]}") h_cpu=$(median "${hc[@]}")
  stream() { ffmpeg -v error -i "$1" -map "0:$2" -c copy -f md5 - </dev/null; }
  same="no"
  [ "$(stream "$out" v)" = "$(stream "$work/hand$mode.mp4" v)" ] && [ "$(stream "$out" a)" = "$(stream "$work/hand$mode.mp4" a)" ] && same="yes"
  ssim() { ffmpeg -v info -i "$1" -i "$work/clip.mp4" -lavfi "[1:v]$pick[r];[0:v][r]ssim" -f null - </dev/null 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1; }
  echo "video_mode${mode}_settings: ${options[*]} -bf 2 -qcomp 0.5 at $rate fps"
  echo "video_mode${mode}_mission: $e_ms ms (runs: ${em[*]})"
  echo "video_mode${mode}_ffmpeg: $(printf %.1f "$h_ms") ms (runs: $(printf '%.1f ' "${hm[@]}"))"
  echo "video_mode${mode}_time_ratio: $(echo "$e_ms / $h_ms" | bc -l | xargs printf %.3f)"
  echo "video_mode${mode}_cpu: $e_cpu s vs $h_cpu s"
  echo "video_mode${mode}_cpu_ratio: $(echo "$e_cpu / $h_cpu" | bc -l | xargs printf %.3f)"
  echo "video_mode${mode}_bytes: $(stat -c %s "$out") vs $(stat -c %s "$work/hand$mode.mp4") B"
  echo "video_mode${mode}_same_streams: $same"
  echo "video_mode${mode}_ssim: $(ssim "$out") vs $(ssim "$work/hand$mode.mp4")"
done
echo "video_load_after: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- Loading 10,000 clips (hard links to one) ----
mkdir -p "$work/many"
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libx264 -preset ultrafast "$work/many/seed.mp4" </dev/null
"$tool" load "${LP_VIDEO_BENCH_ROWS:-10000}" "$work/many/seed.mp4"

# ---- A GIF with a 100 MB comment, added to the GIF page ----
mkdir -p "$work/tag"
"$tool" makegif comment "$work/tag/comment.gif"
"$tool" load 1 "$work/tag/comment.gif" gif | sed -n 's/^load_\(rows\|cpu_time\|peak_rss\)/gif_long_tag_\1/p'
ffprobe_kb=$( { /usr/bin/time -f %M ffprobe -v quiet "$work/tag/comment.gif" >/dev/null; } 2>&1 | tail -1)
echo "gif_long_tag_ffprobe_peak_rss: $(echo "$ffprobe_kb / 1024" | bc -l | xargs printf %.1f) MB"
