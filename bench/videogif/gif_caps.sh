#!/usr/bin/env bash
# gifsicle's CPU cap against what it needs: every GIF below goes through the GIF mission at full
# and half size, at each strength, within gifsicle's caps, and the script prints the cap (and
# the one before the work a file states was read) beside the CPU time gifsicle used. Honest
# files must finish with three times and more to spare; hostile ones must end at a cap, or
# finish within it when their bytes do decode to what they state. Takes about an hour, so it is
# not part of run.sh. Prints one figure a line:
#   caps_NAME_PIX_LEVEL: cap N s (before M s), used X s, peak Y MiB, RESULT
# and per honest file the least cap/used ratio of its runs.
# Usage: gif_caps.sh BUILD_DIR [OUTSIDE.gif ...]  (GIFs from elsewhere to measure as honest)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
build="${1:-$src/build-bench}"
shift || true
tool="$build/bin/lp_bench_videogif"
[ -x "$tool" ] || { echo "gif_caps: $tool missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$work/gif" && chmod 700 "$XDG_RUNTIME_DIR"
export TMPDIR="$work"

# An animation as a user makes one with ffmpeg: a palette from the whole clip, then the clip
# dithered to it (two passes, so that no frame is held in memory).
make_gif() {  # NAME SOURCE
  ffmpeg -v error -y -f lavfi -i "$2" -vf palettegen "$work/palette.png" </dev/null
  ffmpeg -v error -y -f lavfi -i "$2" -i "$work/palette.png" -lavfi paletteuse "$work/gif/$1.gif" </dev/null
}
honest=()
for f in "$@"; do
  name="outside_$(basename "$f" .gif | tr -c 'A-Za-z0-9_\n' _)"
  cp "$f" "$work/gif/$name.gif"
  honest+=("$name")
done
make_gif testsrc "testsrc2=size=640x480:rate=10:duration=10"
make_gif hd300 "testsrc2=size=1920x1080:rate=10:duration=30,noise=alls=100:allf=t+u"
make_gif big100 "testsrc2=size=4000x3000:rate=10:duration=10,noise=alls=100:allf=t+u"
honest+=(testsrc hd300 big100)
for kind in cycle uniform; do
  "$tool" makegif "$kind" "$work/gif/$kind.gif"
  honest+=("$kind")
done
hostile=(bomb fewbytes zeroruns junk hiddengce hiddenapp)
for kind in "${hostile[@]}"; do "$tool" makegif "$kind" "$work/gif/$kind.gif"; done

field() { sed -n "s/^$1: \([^ ]*\).*/\1/p" "$2"; }
echo "gif_caps_load_before: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in "${honest[@]}" "${hostile[@]}"; do
  f="$work/gif/$name.gif"
  t="$work/caps.txt"
  "$tool" gifcap 100 1 "$f" > "$t"
  echo "caps_${name}_file: $(field gif_bytes "$t") B, $(field gif_frames "$t") frames, canvas $(field gif_canvas "$t"), work $(field gif_work_pixels "$t") px, refused when added: $(field gif_refused_when_added "$t")"
  least=""
  for pix in 100 50; do
    for level in 1 2 3; do
      [ "$pix$level" = 1001 ] || "$tool" gifcap "$pix" "$level" "$f" > "$t"
      cap=$(field gif_cap "$t") used=$(field gif_cpu "$t")
      echo "caps_${name}_${pix}_${level}: cap $cap s (before $(field gif_cap_before "$t") s), used $used s, peak $(field gif_peak "$t") MiB, $(sed -n 's/^gif_result: //p' "$t")"
      ratio=$(echo "$cap / ($used + 0.05)" | bc -l)
      if [ -z "$least" ] || [ "$(echo "$ratio < $least" | bc -l)" = 1 ]; then least=$ratio; fi
    done
  done
  case " ${hostile[*]} " in
    *" $name "*) ;;
    *) echo "caps_${name}_least_ratio: $(printf %.1f "$least") x" ;;
  esac
done
echo "gif_caps_load_after: $(cut -d' ' -f1-3 /proc/loadavg)"
