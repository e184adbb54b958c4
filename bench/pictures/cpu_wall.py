#!/usr/bin/env python3
"""Runs named shell commands in turns (A B C, A B C, ...) so a shared machine's load falls on
all of them alike, and prints per command the best wall time, the median CPU time (user and
system of the command and everything it waited for, from wait4) and the peak resident size,
then each one's ratios against the first.
Usage: cpu_wall.py PREFIX ROUNDS NAME=COMMAND...  (lines "PREFIX_NAME: ..." and
"PREFIX_NAME_vs_FIRST: ...")."""
import os
import statistics
import subprocess
import sys
import time


def run(cmd):
    t0 = time.monotonic()
    proc = subprocess.Popen(["bash", "-c", cmd], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"command failed: {cmd}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    prefix, rounds = sys.argv[1], int(sys.argv[2])
    named = [a.split("=", 1) for a in sys.argv[3:]]
    results = {name: [] for name, _ in named}
    for _ in range(rounds):
        for name, cmd in named:
            results[name].append(run(cmd))
    load = os.getloadavg()[0]
    summary = {}
    for name, _ in named:
        runs = results[name]
        wall = min(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        rss = max(r[2] for r in runs) / 1024
        summary[name] = (wall, cpu)
        print(f"{prefix}_{name}: wall {wall:.2f} s cpu {cpu:.2f} s peak {rss:.0f} MiB "
              f"(best wall, median cpu of {rounds}; load {load:.1f} on {os.cpu_count()} cores)")
    first = named[0][0]
    for name, _ in named[1:]:
        w, c = summary[name]
        w0, c0 = summary[first]
        print(f"{prefix}_{first}_vs_{name}: wall {w0 / w:.2f} cpu {c0 / c:.2f} ({first} / {name})")


if __name__ == "__main__":
    main()
