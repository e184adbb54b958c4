#!/usr/bin/env python3
"""The program's start on the GTK backend (a display is needed: run under xvfb-run).

start to main window: from spawning lumapack with a fresh data folder and an empty services.ini
until its start-up pipe says "exit:" (the main window is shown).
memory at rest: the resident memory of the program and every process it started, 2 s after that,
and how many of those are web engine processes.
"""
import os, shutil, socket, statistics, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
# A second argument names another program file in the same folder (a build to compare with).
program = os.path.join(build, "bin", sys.argv[2] if len(sys.argv) > 2 else "lumapack")
if not os.path.exists(program):
    sys.exit("gtk_start_bench: no program at " + program)
if not os.environ.get("DISPLAY"):
    print("gtk_start_bench: skipped (no display)", file=sys.stderr)
    sys.exit(0)


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def one_start():
    root = tempfile.mkdtemp(prefix="lp_bench_gtk_")
    env = dict(os.environ, HOME=root + "/home", XDG_DATA_HOME=root + "/data", XDG_RUNTIME_DIR=root + "/run",
               XDG_CONFIG_HOME=root + "/config", XDG_CACHE_HOME=root + "/cache")
    for sub in ("home", "data", "run", "config", "cache"):
        os.makedirs(os.path.join(root, sub))
    os.chmod(root + "/run", 0o700)
    pipe = root + "/run/Lumapack/Lumapack.pipe"
    start = time.perf_counter()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        while True:
            try:
                sock.connect(pipe)
                break
            except OSError:
                if time.perf_counter() - start > 30:
                    raise SystemExit("gtk_start_bench: no start-up pipe")
                time.sleep(0.0005)
        data = b""
        sock.settimeout(30)
        while b"exit:" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                raise SystemExit("gtk_start_bench: the start-up pipe closed early")
            data += chunk
        elapsed = (time.perf_counter() - start) * 1000
        sock.close()
        time.sleep(2)
        pids = descendants(proc.pid)
        rss = sum(rss_kib(p) for p in pids)
        web = sum(1 for p in pids if name_of(p).startswith("WebKit"))
        return elapsed, rss / 1024.0, web
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    runs = [one_start() for _ in range(5)]
    print("lumapack gtk start to shown main window: %.0f ms" % statistics.median(r[0] for r in runs))
    print("lumapack gtk memory at rest, with children: %.1f MiB" % statistics.median(r[1] for r in runs))
    print("lumapack gtk web engine processes at rest: %d count" % max(r[2] for r in runs))


main()
