#!/usr/bin/env bash
# Document pages benchmark: 200 PDFs and 200 Office files (Word, Excel, PowerPoint) through the
# pages' loading and missions (quick mode, level "中"), against the same work by hand: gs with the
# same arguments one file at a time, and the Office engine alone. Prints one figure a line.
# Usage: run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
build="${1:-$src/build-bench}"
tool="$build/bin/lp_bench_document_pages"
args_tool="$build/bin/lp_bench_documents"
[ -x "$tool" ] && [ -x "$args_tool" ] || { echo "document_pages: drivers missing in $build/bin" >&2; exit 1; }
fix="$build/document-fixtures"
[ -f "$fix/.done" ] || { /usr/bin/python3 "$src/tests/document/make_fixtures.py" "$fix" && echo ok > "$fix/.done"; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME/Lumapack" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export SOURCE_DATE_EPOCH=1700000000
now() { date +%s.%N; }
field() { awk -v k="$1" '{for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1)}'; }

# The sets: 200 PDFs (50 each of text, links, grey scan, colour scan) and 200 Office files (100 Word:
# 25 with four pictures, 75 text only; 50 Excel: 25 with two pictures, 25 plain tables; 50
# PowerPoint with two slide pictures).
mkdir -p "$work/pdf" "$work/word" "$work/excel" "$work/ppt"
pdfs=(text links grey scan)
for i in $(seq 0 199); do cp "$fix/${pdfs[$((i % 4))]}.pdf" "$work/pdf/f$i.pdf"; done
/usr/bin/python3 -c 'import openpyxl,sys; wb=openpyxl.Workbook(); ws=wb.active; [ws.append([i, "row %d" % i, i * 1.5]) for i in range(200)]; wb.save(sys.argv[1])' "$work/plain.xlsx"
for i in $(seq 0 24); do
  cp "$fix/pictures.docx" "$work/word/p$i.docx"; cp "$fix/pictures.xlsx" "$work/excel/x$i.xlsx"
  cp "$work/plain.xlsx" "$work/excel/t$i.xlsx"
done
for i in $(seq 0 74); do cp "$fix/plain.docx" "$work/word/t$i.docx"; done
for i in $(seq 0 49); do cp "$fix/slides.pptx" "$work/ppt/s$i.pptx"; done
pdf_bytes=$(du -cb "$work"/pdf/*.pdf | tail -1 | cut -f1)
office_bytes=$(du -cb "$work"/word/* "$work"/excel/* "$work"/ppt/* | tail -1 | cut -f1)
echo "document_pages_pdf_files: 200"
echo "document_pages_pdf_source_bytes: $pdf_bytes B"
echo "document_pages_office_files: $(find "$work/word" "$work/excel" "$work/ppt" -type f | wc -l)"
echo "document_pages_office_source_bytes: $office_bytes B"

# PDF: the page, then gs by hand with the same arguments (preset 1, 450 ppi: level "中").
mkdir -p "$work/out_pdf" "$work/hand_pdf"
line=$("$tool" pages pdf "$work/pdf" "$work/out_pdf")
pages_s=$(echo "$line" | field seconds)
echo "document_pages_pdf_rows_succeeded: $(echo "$line" | field succeeded)"
echo "document_pages_pdf_time: $pages_s s"
echo "document_pages_pdf_peak_rss: $(echo "$line" | field peak_rss_kib) KiB"
echo "document_pages_pdf_result_bytes: $(du -cb "$work"/out_pdf/*.pdf | tail -1 | cut -f1) B"
t0=$(now)
for f in "$work"/pdf/*.pdf; do
  mapfile -t a < <("$args_tool" args 1 450 "$f" "$work/hand_pdf/$(basename "$f")")
  (exec -a "${a[0]}" gs "${a[@]:1}" </dev/null >/dev/null 2>&1) || true
done
t1=$(now)
hand_s=$(echo "$t0 $t1" | awk '{printf "%.3f", $2-$1}')
echo "document_pages_pdf_gs_by_hand_time: $hand_s s"
echo "document_pages_pdf_time_ratio_to_gs: $(echo "$pages_s $hand_s" | awk '{printf "%.3f", $1/$2}')"

# Office: the three pages one after another, then the engine alone over the same files.
total_pages=0; total_engine=0; peak=0
for kind in word excel ppt; do
  mkdir -p "$work/out_$kind" "$work/engine_$kind"
  line=$("$tool" pages "$kind" "$work/$kind" "$work/out_$kind")
  s=$(echo "$line" | field seconds); rss=$(echo "$line" | field peak_rss_kib)
  echo "document_pages_${kind}_rows_succeeded: $(echo "$line" | field succeeded)"
  echo "document_pages_${kind}_time: $s s"
  echo "document_pages_${kind}_peak_rss: $rss KiB"
  e=$("$tool" office "$work/$kind" "$work/engine_$kind" 50 | field seconds)
  echo "document_pages_${kind}_engine_alone_time: $e s"
  total_pages=$(echo "$total_pages $s" | awk '{print $1+$2}')
  total_engine=$(echo "$total_engine $e" | awk '{print $1+$2}')
  peak=$(echo "$peak $rss" | awk '{print ($2>$1)?$2:$1}')
done
echo "document_pages_office_time: $total_pages s"
echo "document_pages_office_engine_alone_time: $total_engine s"
echo "document_pages_office_time_ratio_to_engine: $(echo "$total_pages $total_engine" | awk '{printf "%.3f", $1/$2}')"
echo "document_pages_office_peak_rss: $peak KiB"
echo "document_pages_office_result_bytes: $(du -cb "$work"/out_word/* "$work"/out_excel/* "$work"/out_ppt/* | tail -1 | cut -f1) B"
