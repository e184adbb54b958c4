#!/usr/bin/env bash
# The conversion engine against the ffmpeg command line on the same libraries.
# A 10 s 1080p30 H.264 clip (made here) is converted with the video module's balanced
# settings by the engine and by ffmpeg with the same settings written out as flags, both
# pinned with taskset to 2 cores and to all cores; a 60 s WAV goes to MP3 and AAC.
# Each figure is the median of 3 runs after a warm-up: wall time, CPU time, peak RSS, output
# bytes and SSIM against the source. Outputs must agree within 1 % in bytes and SSIM, or the
# two did not do the same work. Usage: run.sh BUILD_DIR (bench/run.sh passes it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-bench}
tool=$build/bin/engine_convert_tool
[ -x "$tool" ] || cmake --build "$build" --target engine_convert_tool >/dev/null
for t in ffmpeg ffprobe taskset /usr/bin/time awk; do
  command -v "$t" >/dev/null || { echo "engine: $t missing (see scripts/deps.sh)" >&2; exit 1; }
done
work=$build/bench-engine
mkdir -p "$work"
clip=$work/clip1080.mp4
wav=$work/sixty.wav
ff="ffmpeg -nostdin -v error -y"
[ -f "$clip" ] || $ff -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -f lavfi -i sine=f=440:r=48000:d=10 \
  -c:v libx264 -preset veryfast -b:v 8M -pix_fmt yuv420p -c:a aac -b:a 192k -shortest "$clip"
[ -f "$wav" ] || $ff -f lavfi -i "sine=f=440:r=44100:d=60" -f lavfi -i "anoisesrc=r=44100:d=60:a=0.1" \
  -filter_complex "[0][1]amix=inputs=2,pan=stereo|c0=c0|c1=c0" -c:a pcm_s16le "$wav"

# One timed run: prints "wall cpu rss_kb".
timed() {
  local out=$work/time.txt
  /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>&1 || { echo "engine: run failed: $*" >&2; exit 1; }
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$out"
}

# Median of three lines "wall cpu rss_kb", per column.
median3() {
  printf '%s\n' "$@" | awk '{w[NR]=$1; c[NR]=$2; m[NR]=$3}
    function med(a,  t){ if (a[1]>a[2]){t=a[1];a[1]=a[2];a[2]=t} if (a[2]>a[3]){t=a[2];a[2]=a[3];a[3]=t}
                         if (a[1]>a[2]){t=a[1];a[1]=a[2];a[2]=t} return a[2] }
    END { printf "%s %s %s\n", med(w), med(c), med(m) }'
}

# Engine and ffmpeg runs alternate (warm-up first), so a busy machine slows both alike.
# pair "ENGINE COMMAND" "FFMPEG COMMAND": sets e and f to the medians.
pair() {
  local ea=() fa=()
  eval "$1" >/dev/null 2>&1; eval "$2" >/dev/null 2>&1
  for _ in 1 2 3; do
    ea+=("$(eval timed "$1")")
    fa+=("$(eval timed "$2")")
  done
  e=$(median3 "${ea[@]}"); f=$(median3 "${fa[@]}")
}

measure="ffmpeg -nostdin -hide_banner"
ssim() { $measure -i "$1" -i "$2" -map 0:v -map 1:v -lavfi ssim -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1; }
# Audio has no SSIM: the level of the difference between the decoded sound and the source
# (RMS, dB; lower is closer) stands in for it.
aerror() {
  $measure -i "$1" -i "$2" -filter_complex "[0:a]aresample=44100,aformat=sample_fmts=s16:channel_layouts=stereo[a];\
[1:a]aformat=sample_fmts=s16:channel_layouts=stereo[b];[a][b]amerge=inputs=2,pan=stereo|c0=c0-c2|c1=c1-c3,astats" \
    -f null - 2>&1 | sed -n 's/.*RMS level dB: *\([-0-9.inf]*\).*/\1/p' | tail -1
}
bytes() { stat -c %s "$1"; }

status=0
# compare NAME ENGINE_OUT FFMPEG_OUT "engine figures" "ffmpeg figures" QUALITY_E QUALITY_F
compare() {
  local name=$1 eo=$2 fo=$3 e=($4) f=($5) qe=$6 qf=$7
  local be bf
  be=$(bytes "$eo"); bf=$(bytes "$fo")
  echo "engine_${name}_wall: ${e[0]} s (ffmpeg ${f[0]} s)"
  echo "engine_${name}_cpu: ${e[1]} s (ffmpeg ${f[1]} s)"
  echo "engine_${name}_rss: $(( e[2] / 1024 )) MiB (ffmpeg $(( f[2] / 1024 )) MiB)"
  echo "engine_${name}_bytes: $be (ffmpeg $bf)"
  echo "engine_${name}_quality: $qe (ffmpeg $qf)"
  echo "engine_${name}_wall_ratio: $(awk -v a="${e[0]}" -v b="${f[0]}" 'BEGIN{printf "%.3f", a/b}') engine/ffmpeg"
  if ! awk -v a="$be" -v b="$bf" -v c="$qe" -v d="$qf" 'BEGIN{
         db=(a-b)/b; if (db<0) db=-db; dq=(d!=0)?(c-d)/d:0; if (dq<0) dq=-dq; exit !(db<=0.01 && dq<=0.01) }'; then
    echo "engine_${name}: outputs differ by more than 1 % in bytes or quality: not the same work" >&2
    status=1
  fi
}

all=$(( $(nproc) - 1 ))
for cores in "0-1" "0-$all"; do
  label=$([ "$cores" = "0-1" ] && echo 2cores || echo allcores)
  eo=$work/engine_$label.mp4; fo=$work/ffmpeg_$label.mp4
  pair "taskset -c $cores $tool video $clip $eo 4000000 128" \
       "taskset -c $cores $ff -i $clip -c:v libx264 -preset medium -b:v 4000000 -g 250 -bf 2 -qcomp 0.5 \
        -pix_fmt yuv420p -c:a aac -b:a 128k -ar 44100 $fo"
  compare "video1080_$label" "$eo" "$fo" "$e" "$f" "$(ssim "$eo" "$clip")" "$(ssim "$fo" "$clip")"
done

for kind in mp3 aac; do
  ext=$([ "$kind" = mp3 ] && echo mp3 || echo m4a)
  codec=$([ "$kind" = mp3 ] && echo libmp3lame || echo aac)
  eo=$work/engine_audio.$ext; fo=$work/ffmpeg_audio.$ext
  pair "taskset -c 0-1 $tool audio $wav $eo 0 128" \
       "taskset -c 0-1 $ff -i $wav -vn -c:a $codec -b:a 128k -ar 44100 $fo"
  compare "wav60_$kind" "$eo" "$fo" "$e" "$f" "$(aerror "$eo" "$wav")" "$(aerror "$fo" "$wav")"
done
exit $status
