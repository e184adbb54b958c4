#!/usr/bin/env python3
"""The program's own start-up and hand-over, as real processes on the headless window layer.

cold start: from spawning lumapack until its start-up pipe says "exit:" (the caption bar has
shown the main window and start-up is complete).
hand-over: from spawning a second `lumapack compressimage NAME` until the running instance
has imported (and deleted) the list file.
"""
import base64, os, shutil, socket, statistics, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
program = os.path.join(build, "bin", "lumapack")
if not os.path.exists(program):
    sys.exit("window_bench: no program at " + program)


def environment(root):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(LP_WIN32_BACKEND="headless", HOME=root + "/home", XDG_DATA_HOME=root + "/data",
               XDG_RUNTIME_DIR=root + "/run")
    return env


def install(root):
    for sub in ("home", "data/Lumapack/temp", "run"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    os.chmod(root + "/run", 0o700)
    with open(root + "/data/Lumapack/config.ini", "wb") as f:
        f.write(b"\xff\xfe")


def cold_start(root):
    env = environment(root)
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
                if time.perf_counter() - start > 20:
                    raise SystemExit("window_bench: no start-up pipe")
                time.sleep(0.0005)
        data = b""
        sock.settimeout(20)
        while b"exit:" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                raise SystemExit("window_bench: the start-up pipe closed early")
            data += chunk
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    elapsed = (time.perf_counter() - start) * 1000
    sock.close()
    return proc, elapsed


def write_list(root, name, paths):
    lines = [base64.b64encode((p + "\0").encode("utf-16-le")).decode() for p in paths]
    with open(os.path.join(root, "data/Lumapack/temp", name), "w") as f:
        f.write("\r\n".join(lines) + "\r\n")


def main():
    starts, handovers = [], []
    for run in range(5):
        root = tempfile.mkdtemp(prefix="lp_bench_shell_")
        proc = None
        try:
            install(root)
            proc, ms = cold_start(root)
            starts.append(ms)
            picture = root + "/home/p.png"
            open(picture, "wb").write(b"x")
            for i in range(3):
                name = "Bench%011d" % (run * 10 + i)
                write_list(root, name, [picture])
                path = os.path.join(root, "data/Lumapack/temp", name)
                t0 = time.perf_counter()
                subprocess.run([program, "compressimage", name], env=environment(root), check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                while os.path.exists(path):
                    if time.perf_counter() - t0 > 20:
                        raise SystemExit("window_bench: the list was not imported")
                    time.sleep(0.0002)
                handovers.append((time.perf_counter() - t0) * 1000)
        finally:
            if proc:
                proc.kill()
                proc.wait()
            shutil.rmtree(root, ignore_errors=True)
    print("lumapack cold start to shown main window: %.0f ms" % statistics.median(starts))
    print("lumapack hand-over round trip from a second start: %.0f ms" % statistics.median(handovers))


main()
