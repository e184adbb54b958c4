#!/usr/bin/env bash
# The audio module's benchmarks. Usage: run.sh BUILD_DIR (bench/run.sh passes it).
# 1. 100 one-minute MP3s compressed to MP3 at "保证音质" (56 kbps from 128 kbps) by the compress
#    tasks at each pool size from 1 to the default (hardware threads / 2), against the ffmpeg
#    command line doing the same work (56 kbps at 32 kHz, which the task picks for 56 kbps, and
#    an ID3v2.3 tag, which the engine writes) run with the same parallelism: wall-time ratio,
#    bytes, and how many files came out identical.
# 2. MIDI render speed of the MIDI analyser (system SoundFont), in times real time.
# 3. 10,000 sound files loaded into the list (each probed): time to the last row, peak RSS.
# 4. An MP3 whose ID3 tag holds a 100 MB comment, added to the list: peak RSS against ffprobe's
#    on the same file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-bench}
prog=$build/bin/lp_audio_bench
[ -x "$prog" ] || cmake --build "$build" --target lp_audio_bench >/dev/null
command -v ffmpeg >/dev/null || { echo "audio: ffmpeg missing (see scripts/deps.sh)" >&2; exit 1; }
work=$(mktemp -d /tmp/lp-audio-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
files=${LP_AUDIO_BENCH_FILES:-100}
mkdir -p "$work/src"
# Different tones so no two files are alike; 128 kbps stereo, 60 s each.
for i in $(seq 1 "$files"); do
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=$((200 + i * 7)):r=44100:d=60" -ac 2 -c:a libmp3lame -b:a 128k "$work/src/song$i.mp3"
done
mapfile -t srcs < <(ls "$work"/src/*.mp3)
max=$(( $(nproc) / 2 )); [ "$max" -lt 1 ] && max=1
now_ms() { date +%s%3N; }
for pool in $(seq 1 "$max"); do
  rm -rf "$work/ours" "$work/cli"; mkdir -p "$work/ours" "$work/cli"
  ours=$("$prog" convert "$pool" 0 "$work/ours" "${srcs[@]}")
  t0=$(now_ms)
  printf '%s\n' "${srcs[@]}" | xargs -P "$pool" -I{} sh -c \
    'ffmpeg -nostdin -v error -y -i "$1" -vn -c:a libmp3lame -b:a 56k -ar 32000 -ac 2 -id3v2_version 3 "$2/$(basename "$1")"' _ {} "$work/cli"
  cli=$(( $(now_ms) - t0 ))
  echo "audio_compress_pool${pool}_wall: ours $ours ffmpeg $cli ms"
  awk -v p="$pool" -v a="$ours" -v b="$cli" 'BEGIN{printf "audio_compress_pool%s_ratio: %.3f ours/ffmpeg\n", p, a/b}'
  echo "audio_compress_pool${pool}_bytes: ours $(cat "$work"/ours/*.mp3 | wc -c) ffmpeg $(cat "$work"/cli/*.mp3 | wc -c) B"
  same=0
  for f in "$work"/ours/*.mp3; do cmp -s "$f" "$work/cli/$(basename "$f")" && same=$((same + 1)); done
  echo "audio_compress_pool${pool}_identical: $same of $files files"
done
# A MIDI song of 2 minutes: a scale over two octaves, repeated.
/usr/bin/python3 - "$work/song.mid" <<'PY'
import struct, sys
events = bytearray(b"\x00\xff\x51\x03\x07\xa1\x20\x00\xc0\x00")
for i in range(240):
    key = 48 + (i % 24)
    events += bytes([0x00, 0x90, key, 0x64, 0x83, 0x60, 0x80, key, 0x40])
events += b"\x00\xff\x2f\x00"
sys.stdout.buffer.write(b"")
open(sys.argv[1], "wb").write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(events)) + events)
PY
"$prog" midi "$work/song.mid"
"$prog" load "${LP_AUDIO_BENCH_ROWS:-10000}"
# An ID3v2.3 tag of one COMM frame (Latin-1, no description) holding 100 MB, before 5 s of MP3.
mkdir -p "$work/tag"
ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=5" -c:a libmp3lame -b:a 128k -id3v2_version 0 \
  -write_xing 0 -f mp3 "$work/tag/plain.mp3"
/usr/bin/python3 - "$work/tag/plain.mp3" "$work/tag/comment.mp3" <<'PY'
import struct, sys
text = (b"long comment text 0123456789 " * (100000000 // 29 + 1))[:100000000]
body = b"\x00eng\x00" + text
frame = b"COMM" + struct.pack(">I", len(body)) + b"\x00\x00" + body
n = len(frame)
size = bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
with open(sys.argv[2], "wb") as out:
    out.write(b"ID3\x03\x00\x00" + size + frame + open(sys.argv[1], "rb").read())
PY
"$prog" load 1 "$work/tag/comment.mp3" | sed -n 's/^audio_list_\(rows\|load_cpu_time\|peak_rss\)/audio_long_tag_\1/p'
ffprobe_kb=$( { /usr/bin/time -f %M ffprobe -v quiet "$work/tag/comment.mp3" >/dev/null; } 2>&1 | tail -1)
awk -v k="$ffprobe_kb" 'BEGIN{printf "audio_long_tag_ffprobe_peak_rss: %.1f MiB\n", k / 1024}'
