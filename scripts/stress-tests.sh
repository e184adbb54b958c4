#!/usr/bin/env bash
# Runs the whole test suite N times (default 10) on a starved machine and lists every test that
# failed at least once, with how often, in which mode, and its failure text. A test that fails
# only under load hides a race, or a wall-clock limit on work that needs CPU, as surely as a
# real fault.
#
#   scripts/stress-tests.sh [N]
#
# Each run goes through every mode of LP_STRESS_MODES in turn:
#   hogs     the suite beside LP_STRESS_HOGS busy loops
#   one-cpu  the suite with only CPU 0 allowed (taskset -c 0), its tests still run in parallel
#
# LP_STRESS_MODES  the modes (default: "hogs one-cpu")
# LP_STRESS_HOGS   busy loops beside the suite in mode hogs (default: eight per core)
# LP_STRESS_JOBS   tests run in parallel (default: the number of cores)
# LP_STRESS_ARGS   more ctest arguments, e.g. "-L shell" to stress one label
# Exits 1 when any test failed.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
cores=$(nproc)
hogs=${LP_STRESS_HOGS:-$(( 8 * cores ))}
jobs=${LP_STRESS_JOBS:-$cores}
modes=${LP_STRESS_MODES:-hogs one-cpu}
# Quoted as on a command line: LP_STRESS_ARGS="-L 'shell|platform'" gives two arguments.
eval "ctest_args=(${LP_STRESS_ARGS:-})"
for mode in $modes; do
  case $mode in
    hogs) ;;
    one-cpu) command -v taskset >/dev/null || { echo "stress: taskset is missing (util-linux)"; exit 2; } ;;
    *) echo "stress: unknown mode $mode (hogs, one-cpu)"; exit 2 ;;
  esac
done

bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build build -j"$jobs" || exit 2

out=$(mktemp -d "${TMPDIR:-/tmp}/lp-stress-XXXXXX")
hog_pids=()
start_hogs() {
  for ((i = 0; i < hogs; i++)); do
    ( while :; do :; done ) &
    hog_pids+=($!)
  done
}
stop_hogs() {
  for p in "${hog_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${hog_pids[@]}"; do wait "$p" 2>/dev/null; done
  hog_pids=()
}
trap stop_hogs EXIT

echo "stress: $runs runs of modes \"$modes\", $jobs tests at a time, $hogs hogs; results in $out"
for ((r = 1; r <= runs; r++)); do
  for mode in $modes; do
    launcher=()
    if [ "$mode" = hogs ]; then
      start_hogs
    else
      launcher=(taskset -c 0)
    fi
    start=$(date +%s)
    "${launcher[@]}" bash scripts/run-ctest.sh --test-dir build -j"$jobs" --timeout 600 --output-on-failure \
      --output-junit "$out/run-$r-$mode.xml" "${ctest_args[@]}" >"$out/run-$r-$mode.log" 2>&1
    echo "run $r, $mode: exit $?, $(( $(date +%s) - start )) s"
    stop_hogs
  done
done

python3 - "$out" <<'PY'
import glob, os, re, sys, xml.etree.ElementTree as ET
failed = {}
runs = sorted(glob.glob(sys.argv[1] + "/run-*.xml"))
for path in runs:
    mode = re.sub(r"^run-\d+-|\.xml$", "", os.path.basename(path))
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        print(f"{path}: unreadable results")
        continue
    for case in root.iter("testcase"):
        if case.get("status") not in ("fail", "failed") and case.find("failure") is None:
            continue
        text = "".join(case.findtext(t) or "" for t in ("failure", "system-out"))
        lines = [l for l in text.splitlines()
                 if re.search(r"Failure|Expected|Which is|actual|error|Error|Timeout|SEGV|Sanitizer|Abort", l)]
        failed.setdefault(f"{case.get('name')} [{mode}]", []).append("\n".join(lines[:12]) or text[-800:])
if not failed:
    print(f"stress: no test failed in {len(runs)} runs")
    sys.exit(0)
print(f"stress: {len(failed)} test(s) failed at least once in {len(runs)} runs")
for name, texts in sorted(failed.items()):
    print(f"\n== {name}: failed {len(texts)} times")
    print(texts[0])
sys.exit(1)
PY
