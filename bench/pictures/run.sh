#!/usr/bin/env bash
# The picture engine against the tools users compare it with, on one set of pictures:
# the photographs of Debian's python3-skimage package and screenshots drawn by make_set.py.
# Target-size JPEG outputs of a large photograph: bytes, width, quality and SSIM.
# Per quick-compression preset: total output bytes, mean SSIM against the source (ffmpeg's
# ssim filter) and median wall and processor times, run in turns, for our pool at its
# default size, jpegoptim --max=Q --strip-all / pngquant at the same quality, and
# ImageMagick's convert, each at the same parallelism. Usage: run.sh BUILD_DIR (bench/run.sh
# passes it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-bench}
prog=$build/bin/lp_pictures_bench
[ -x "$prog" ] || cmake --build "$build" --target lp_pictures_bench >/dev/null
for tool in ffmpeg convert /usr/bin/python3 dpkg; do
  command -v "$tool" >/dev/null || { echo "pictures: $tool missing (see scripts/deps.sh)" >&2; exit 1; }
done
# The faster peers are optional: a missing one is named and its figures are left out.
have() { command -v "$1" >/dev/null; }
for tool in jpegoptim pngquant; do have "$tool" || echo "pictures: $tool missing, its figures are skipped"; done
jobs=$(( $(nproc) / 2 )); [ "$jobs" -lt 1 ] && jobs=1
work=$build/bench-pictures
set_dir=$work/set
if [ ! -f "$set_dir/done" ]; then
  rm -rf "$work" && mkdir -p "$work/deb"
  (cd "$work/deb" && apt-get download python3-skimage >/dev/null 2>&1 && dpkg -x python3-skimage_*.deb x) ||
    { echo "pictures: cannot fetch python3-skimage for its photographs" >&2; exit 1; }
  /usr/bin/python3 "$here/make_set.py" "$work/deb/x/usr/lib/python3/dist-packages/skimage/data" "$set_dir"
  touch "$set_dir/done"
fi
mapfile -t jpgs < <(ls "$set_dir"/*.jpg)
mapfile -t pngs < <(ls "$set_dir"/*.png)
echo "pictures_set: ${#jpgs[@]} pictures"

# Each side converts the set with the same number of conversions at once: our pool at its
# default size (one worker per two usable processors, each conversion with the threads the
# engine gives it) and the peers as that many processes of one thread each (pngquant and
# ImageMagick otherwise start an OpenMP thread per processor in every process, which spin). The sides run in turns; copying the sources a tool rewrites in place and
# emptying the output folders happen before each run, untimed. cpu_wall.py prints medians.
export jobs set_dir
jpegoptim_set() { ls "$1"/*.jpg | xargs -P "$jobs" -n 2 jpegoptim -q --max="$2" --strip-all; }
pngquant_set() { ls "$1"/*.png | OMP_NUM_THREADS=1 xargs -P "$jobs" -n 2 pngquant --quality=0-"$2" --speed 4 --strip --force --ext .png; }
convert_jpg_set() {
  ls "$set_dir"/*.jpg | MAGICK_THREAD_LIMIT=1 xargs -P "$jobs" -I{} sh -c 'convert "$1" -strip -quality "$2" -sampling-factor 2x2 -interlace Plane "$3/$(basename "$1")"' _ {} "$2" "$1"
}
convert_png_set() {
  ls "$set_dir"/*.png | MAGICK_THREAD_LIMIT=1 xargs -P "$jobs" -I{} sh -c 'convert "$1" -strip -dither FloydSteinberg -colors 256 "PNG8:$2/$(basename "$1")"' _ {} "$1"
}
export -f jpegoptim_set pngquant_set convert_jpg_set convert_png_set
# an untimed setup that empties DIR and, given an extension, copies the set's files of it there
empty_dir() { printf 'rm -rf %q; mkdir -p %q' "$1" "$1"; [ -z "${2:-}" ] || printf '; cp %q/*.%s %q/' "$set_dir" "$2" "$1"; }
# mean SSIM of OUTDIR/NAME.EXT against the set's NAME.SRCEXT
mean_ssim() {
  local outdir=$1 ext=$2 srcext=$3 sum=0 n=0 f base v
  for f in "$outdir"/*."$ext"; do
    base=$(basename "$f" ."$ext")
    v=$(ffmpeg -hide_banner -nostats -i "$f" -i "$set_dir/$base.$srcext" \
          -lavfi "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]ssim" -f null - 2>&1 |
        sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1)
    sum=$(awk -v s="$sum" -v v="${v:-0}" 'BEGIN{print s+v}'); n=$((n + 1))
  done
  awk -v s="$sum" -v n="$n" 'BEGIN{printf "%.4f", n ? s/n : 0}'
}
total_bytes() { cat "$1"/*."$2" | wc -c; }

# One line of byte ratios, each naming the side it compares with; a skipped peer gives none.
# ratios KIND PRESET PEER OUR_BYTES PEER_BYTES CONVERT_BYTES
ratios() {
  awk -v k="$1" -v p="$2" -v peer="$3" -v a="$4" -v b="$5" -v e="$6" 'BEGIN{
    line = sprintf("pictures_%s_%s_ratio:", k, p)
    if (b > 0) line = line sprintf(" bytes/%s %.3f", peer, a/b)
    printf "%s bytes/convert %.3f\n", line, a/e }'
}

# Wall and processor time of our pool and the peers on one kind of picture, in turns.
# timed EXT PEER ROUNDS OUR_QUALITY PEER_QUALITY PRESET
timed() {
  local ext=$1 peer=$2 rounds=$3 q=$4 pq=$5 preset=$6
  local sides=(--setup "ours=$(empty_dir "$work/ours-$ext")" "ours=$prog $work/ours-$ext ${ext^^} $q $set_dir/*.$ext")
  if have "$peer"; then
    sides+=(--setup "$peer=$(empty_dir "$work/$peer" "$ext")" "$peer=${peer}_set $work/$peer $pq")
  fi
  sides+=(--setup "convert=$(empty_dir "$work/convert-$ext")" "convert=convert_${ext}_set $work/convert-$ext $q")
  /usr/bin/python3 "$here/cpu_wall.py" "pictures_${ext}_${preset}" "$rounds" "${sides[@]}"
}

run_preset() {
  local preset=$1 q=$2 pq=$(( $2 + 40 > 100 ? 100 : $2 + 40 ))
  local ours_b ours_s jo_b jo_s cv_b cv_s
  # JPEG from camera-style JPEGs (quality 92).
  timed jpg jpegoptim 5 "$q" "$q" "$preset"
  ours_b=$(total_bytes "$work/ours-jpg" jpg); ours_s=$(mean_ssim "$work/ours-jpg" jpg jpg)
  jo_b=0 jo_s=-
  if have jpegoptim; then
    jo_b=$(total_bytes "$work/jpegoptim" jpg); jo_s=$(mean_ssim "$work/jpegoptim" jpg jpg)
  fi
  cv_b=$(total_bytes "$work/convert-jpg" jpg); cv_s=$(mean_ssim "$work/convert-jpg" jpg jpg)
  echo "pictures_jpg_${preset}_bytes: ours $ours_b jpegoptim $jo_b convert $cv_b B"
  echo "pictures_jpg_${preset}_ssim: ours $ours_s jpegoptim $jo_s convert $cv_s"
  ratios jpg "$preset" jpegoptim "$ours_b" "$jo_b" "$cv_b"

  # PNG from truecolour PNGs.
  timed png pngquant 3 "$q" "$pq" "$preset"
  ours_b=$(total_bytes "$work/ours-png" png); ours_s=$(mean_ssim "$work/ours-png" png png)
  jo_b=0 jo_s=-
  if have pngquant; then
    jo_b=$(total_bytes "$work/pngquant" png); jo_s=$(mean_ssim "$work/pngquant" png png)
  fi
  cv_b=$(total_bytes "$work/convert-png" png); cv_s=$(mean_ssim "$work/convert-png" png png)
  echo "pictures_png_${preset}_bytes: ours $ours_b pngquant $jo_b convert $cv_b B"
  echo "pictures_png_${preset}_ssim: ours $ours_s pngquant $jo_s convert $cv_s"
  ratios png "$preset" pngquant "$ours_b" "$jo_b" "$cv_b"
}

# Target size (JPEG) on a large photograph: bytes, picture width and SSIM against the source,
# the output scaled back to the source's size first (a shrunk output is judged as seen).
target_dir=$work/target
[ -f "$target_dir/mosaic.jpg" ] || /usr/bin/python3 "$here/make_mosaic.py" "$set_dir" "$target_dir"
for target in 35000 70000 150000; do
  rm -rf "$work/ours-target"; mkdir -p "$work/ours-target"
  "$prog" "$work/ours-target" JPG "35@$target" "$target_dir/mosaic.jpg" >/dev/null
  f=$work/ours-target/mosaic.jpg
  w=$(identify -format '%w' "$f"); q=$(identify -format '%Q' "$f")
  v=$(ffmpeg -hide_banner -nostats -i "$f" -i "$target_dir/mosaic.png" \
        -lavfi "[0:v]scale=3072:2048:flags=bicubic,format=rgb24[a];[1:v]format=rgb24[b];[a][b]ssim" -f null - 2>&1 |
      sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1)
  echo "pictures_target_${target}: ours $(wc -c <"$f") B width $w quality $q ssim $v"
done

run_preset normal 35
run_preset extreme 21
run_preset keep 49

# JPEG of camera-like pictures: 32 plasma pictures of 1600x1200 at quality 92, a quarter of them
# in Adobe RGB (1998) as cameras write them; our pool against jpegoptim at the same
# parallelism, in turns, with processor time and peak memory (pictures_jpeg_*).
jset=$work/jpeg-set
a98=/usr/share/color/icc/ghostscript/a98.icc
if [ ! -f "$jset/done" ]; then
  rm -rf "$jset"; mkdir -p "$jset"
  for i in $(seq 1 32); do
    profile=(); if [ $((i % 4)) -eq 0 ] && [ -f "$a98" ]; then profile=(-profile "$a98"); fi
    convert -seed "$i" -size 1600x1200 plasma:fractal -blur 0x1 "${profile[@]}" -quality 92 "$jset/p$i.jpg"
  done
  touch "$jset/done"
fi
[ -f "$a98" ] || echo "pictures: $a98 missing, the JPEG set has no Adobe RGB pictures"
jpeg_peers=(--setup "ours=$(empty_dir "$work/jpeg-ours")" "ours=$prog $work/jpeg-ours JPG 35 $jset/*.jpg")
if have jpegoptim; then
  jpeg_peers+=(--setup "jpegoptim=$(empty_dir "$work/jpeg-jo"); cp $jset/*.jpg $work/jpeg-jo/"
               "jpegoptim=jpegoptim_set $work/jpeg-jo 35")
fi
/usr/bin/python3 "$here/cpu_wall.py" pictures_jpeg 5 "${jpeg_peers[@]}"
if have jpegoptim; then
  echo "pictures_jpeg_bytes: ours $(total_bytes "$work/jpeg-ours" jpg) jpegoptim $(total_bytes "$work/jpeg-jo" jpg) B (the Adobe RGB ones: ours converted to sRGB, jpegoptim keeps the samples and drops the profile)"
fi

# Palette PNG the Office engine's way: three 1400x1000 pictures one after the other on one
# thread. Processor time counts here: idle OpenMP threads spin between parallel regions.
# pngquant runs with its default team (a thread per processor) and with one thread, the
# team our converter uses on a busy machine.
office_dir=$work/office
if [ ! -f "$office_dir/p3.png" ]; then
  mkdir -p "$office_dir"
  for i in 1 2 3; do convert -seed "$i" -size 1400x1000 plasma:fractal -blur 0x1 "$office_dir/p$i.png"; done
fi
mkdir -p "$work/office-ours" "$work/office-pngquant"
office_pq() {
  printf 'pngquant --quality=0-75 --speed 4 --strip --force --output %q/$(basename %q) %q; ' \
    "$work/office-pngquant" "$1" "$1"
}
office_peers=()
if have pngquant; then
  office_pq_all="$(office_pq "$office_dir/p1.png")$(office_pq "$office_dir/p2.png")$(office_pq "$office_dir/p3.png")"
  office_peers+=("pngquant=$office_pq_all" "pngquant_one_thread=export OMP_NUM_THREADS=1; $office_pq_all")
fi
/usr/bin/python3 "$here/cpu_wall.py" pictures_office 3 \
  "ours=$prog --one-by-one $work/office-ours PNG 35 $office_dir/p1.png $office_dir/p2.png $office_dir/p3.png" \
  "ours_one_processor=taskset -c $(taskset -pc $$ | sed "s/.*: *//;s/[-,].*//") $prog --one-by-one $work/office-ours PNG 35 $office_dir/p1.png $office_dir/p2.png $office_dir/p3.png" \
  "${office_peers[@]}"
