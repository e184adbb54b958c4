#!/usr/bin/env bash
# Runs the whole test suite N times (default 10) on a loaded machine and lists every test that
# failed at least once, with how often and its failure text. A test that fails only under load
# hides a race as surely as a real fault.
#
#   scripts/stress-tests.sh [N]
#
# LP_STRESS_HOGS   CPU hogs running beside the suite (default: half the cores)
# LP_STRESS_JOBS   tests run in parallel (default: the number of cores)
# LP_STRESS_ARGS   more ctest arguments, e.g. "-L shell" to stress one label
# Exits 1 when any test failed.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
cores=$(nproc)
hogs=${LP_STRESS_HOGS:-$(( cores / 2 ))}
jobs=${LP_STRESS_JOBS:-$cores}

bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build build -j"$jobs" || exit 2

out=$(mktemp -d "${TMPDIR:-/tmp}/lp-stress-XXXXXX")
hog_pids=()
stop_hogs() { for p in "${hog_pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap stop_hogs EXIT
for ((i = 0; i < hogs; i++)); do
  ( while :; do :; done ) &
  hog_pids+=($!)
done

echo "stress: $runs runs, $jobs tests at a time, $hogs CPU hogs; results in $out"
for ((r = 1; r <= runs; r++)); do
  start=$(date +%s)
  # shellcheck disable=SC2086
  bash scripts/run-ctest.sh --test-dir build -j"$jobs" --timeout 600 --output-on-failure \
    --output-junit "$out/run-$r.xml" ${LP_STRESS_ARGS:-} >"$out/run-$r.log" 2>&1
  echo "run $r: exit $?, $(( $(date +%s) - start )) s"
done
stop_hogs

python3 - "$out" <<'PY'
import glob, re, sys, xml.etree.ElementTree as ET
failed = {}
runs = sorted(glob.glob(sys.argv[1] + "/run-*.xml"))
for path in runs:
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
        failed.setdefault(case.get("name"), []).append("\n".join(lines[:12]) or text[-800:])
if not failed:
    print(f"stress: no test failed in {len(runs)} runs")
    sys.exit(0)
print(f"stress: {len(failed)} test(s) failed at least once in {len(runs)} runs")
for name, texts in sorted(failed.items()):
    print(f"\n== {name}: failed {len(texts)} of {len(runs)} runs")
    print(texts[0])
sys.exit(1)
PY
