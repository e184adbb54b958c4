#!/usr/bin/env python3
"""Runs named shell commands in turns (A B C, C B A, A B C, ...) so a shared machine's load
falls on all of them alike, and prints per command the median wall time, the median CPU time
(user and system of the command and everything it waited for, from wait4) and the peak
resident size, then each one's ratios against the first: the median over the rounds of the
ratio within a round, so each ratio compares runs made next to each other.
A command's setup (given with --setup NAME=COMMAND) runs untimed before each of its runs:
copying the sources a tool rewrites in place, emptying an output folder.
Usage: cpu_wall.py PREFIX ROUNDS [--setup NAME=COMMAND]... NAME=COMMAND...
(lines "PREFIX_NAME: ..." and "PREFIX_FIRST_vs_NAME: ...")."""
import os
import statistics
import subprocess
import sys
import time


def shell(cmd):
    if subprocess.run(["bash", "-c", cmd], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit(f"command failed: {cmd}")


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
    setups, named = {}, []
    args = sys.argv[3:]
    while args:
        if args[0] == "--setup":
            name, cmd = args[1].split("=", 1)
            setups[name] = cmd
            args = args[2:]
        else:
            named.append(args[0].split("=", 1))
            args = args[1:]
    results = {name: [] for name, _ in named}
    for r in range(rounds):
        for name, cmd in (named if r % 2 == 0 else named[::-1]):
            if name in setups:
                shell(setups[name])
            results[name].append(run(cmd))
    load = os.getloadavg()[0]
    for name, _ in named:
        runs = results[name]
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        rss = max(r[2] for r in runs) / 1024
        print(f"{prefix}_{name}: wall {wall:.2f} s cpu {cpu:.2f} s peak {rss:.0f} MiB "
              f"(medians of {rounds} in turns; load {load:.1f} on {os.cpu_count()} cores)")
    first = named[0][0]
    for name, _ in named[1:]:
        pairs = list(zip(results[first], results[name]))
        wall = statistics.median(a[0] / b[0] for a, b in pairs)
        cpu = statistics.median(a[1] / b[1] for a, b in pairs)
        print(f"{prefix}_{first}_vs_{name}: wall {wall:.2f} cpu {cpu:.2f} ({first} / {name})")


if __name__ == "__main__":
    main()
