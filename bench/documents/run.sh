#!/usr/bin/env bash
# Document benchmark: PDF modes against Ghostscript run by hand with the same arguments
# (bytes equal, best of five times), bytes and page SSIM per mode; Office strengths against a plain
# re-zip at -9. Prints one figure a line. Usage: run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
build="${1:-$src/build-bench}"
tool="$build/bin/lp_bench_documents"
[ -x "$tool" ] || { echo "documents: $tool missing" >&2; exit 1; }
fix="$build/document-fixtures"
[ -f "$fix/.done" ] || { /usr/bin/python3 "$src/tests/document/make_fixtures.py" "$fix" && echo ok > "$fix/.done"; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
[ -f "$fix/hires.pdf" ] || {
  /usr/bin/python3 "$here/make_hires_scan.py" "$work/hires_raw.pdf"
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o "$fix/hires.pdf" "$work/hires_raw.pdf"
}
# Ghostscript stamps dates into the file; a fixed epoch makes two runs comparable byte for byte.
export SOURCE_DATE_EPOCH=1700000000
# The Office engine works in the data folder; keep it inside the scratch folder.
export XDG_DATA_HOME="$work/data"
now() { date +%s.%N; }

ssim() {  # page 1 of two PDFs at 100 dpi
  pdftoppm -r 100 -f 1 -l 1 -png "$1" "$work/a" && pdftoppm -r 100 -f 1 -l 1 -png "$2" "$work/b"
  ffmpeg -v error -nostats -i "$work"/a-1.png -i "$work"/b-1.png -lavfi "ssim=stats_file=-" -f null - 2>/dev/null |
    sed -n 's/.*All:\([0-9.]*\).*/\1/p' | head -1
  rm -f "$work"/a-1.png "$work"/b-1.png
}

for input in hires scan; do
  in="$fix/$input.pdf"
  echo "pdf_${input}_source_bytes: $(stat -c %s "$in") B"
  # preset,resolution pairs the PDF page's modes and strengths use
  for mode in 1,40 1,100 1,300 1,350 1,400 1,450 1,500 1,550 1,600 0,150; do
    preset=${mode%,*}; res=${mode#*,}
    out="$work/out.pdf"
    mapfile -t args < <("$tool" args "$preset" "$res" "$in" "$out")
    best_ours=999; best_gs=999
    for rep in 1 2 3 4 5; do
      t=$("$tool" pdf "$preset" "$res" "$in" "$out" | awk '$1=="ok"{print $2}')
      best_ours=$(echo "$t $best_ours" | awk '{print ($1<$2)?$1:$2}')
      mv "$out" "$work/ours.pdf"
      # Same argv[0] as ours: Ghostscript records its invocation in the file.
      t0=$(now); (exec -a "${args[0]}" gs "${args[@]:1}" </dev/null >/dev/null 2>&1); t1=$(now)
      best_gs=$(echo "$t0 $t1 $best_gs" | awk '{d=$2-$1; print (d<$3)?d:$3}')
      mv "$out" "$work/byhand.pdf"
    done
    same=$(cmp -s "$work/ours.pdf" "$work/byhand.pdf" && echo 1 || echo 0)
    name="pdf_${input}_p${preset}_r${res}"
    echo "${name}_bytes: $(stat -c %s "$work/ours.pdf") B"
    echo "${name}_bytes_equal_to_gs: $same"
    echo "${name}_time: $best_ours s"
    echo "${name}_gs_by_hand_time: $(echo "$best_gs" | awk '{printf "%.4f", $1}') s"
    echo "${name}_time_ratio_to_gs: $(echo "$best_ours $best_gs" | awk '{printf "%.3f", $1/$2}')"
    echo "${name}_ssim: $(ssim "$in" "$work/ours.pdf")"
  done
done

rezip() {  # a plain re-zip at -9, content types first
  rm -rf "$work/x" && mkdir "$work/x" && (cd "$work/x" && unzip -q "$1" &&
    zip -q -X -9 "$2" '[Content_Types].xml' && zip -q -X -9 -r "$2" . -x '[Content_Types].xml')
}
for pkg in pictures.docx pictures.xlsx slides.pptx; do
  in="$fix/$pkg"; name="office_${pkg/./_}"
  echo "${name}_source_bytes: $(stat -c %s "$in") B"
  t0=$(now); rezip "$in" "$work/rezip.zip"; t1=$(now)
  echo "${name}_rezip9_bytes: $(stat -c %s "$work/rezip.zip") B"
  echo "${name}_rezip9_time: $(echo "$t0 $t1" | awk '{printf "%.3f", $2-$1}') s"
  rm -f "$work/rezip.zip"
  for strength in 5 20 40 60 80 95; do
    out="$work/out.$pkg"
    t=$("$tool" office "$strength" "$in" "$out" | awk '$1=="ok"{print $2}')
    echo "${name}_s${strength}_bytes: $(stat -c %s "$out") B"
    echo "${name}_s${strength}_time: ${t} s"
    rm -f "$out"
  done
done
