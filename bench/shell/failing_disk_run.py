#!/usr/bin/env python3
"""One file on a disk that cannot read part of it, compressed in the real window.

A private X server, HOME and XDG folders (as double_click_stop.py makes them); the program
starts with the failing-disk library preloaded (build/bin/liblp_failing_disk.so), whose read()
fails with EIO for the file's bytes from --from (a percentage of its size) to its end, or for
--band bytes from there. The file is handed over as the file-manager entry does, 立即压缩 is
clicked, and once the program is idle the script prints what the output folders hold (results
and work files) and keeps a screenshot of the window with its summary, and one of the row once it is closed, its state hovered.

  bench/shell/failing_disk_run.py PROGRAM PAGE FILE [--from 50] [--band BYTES] [--whole] [--shot PNG]

PAGE is audio or video. --whole runs the same file with no fault. Needs Xvfb, xdotool and
ImageMagick (scripts/deps.sh).
"""
import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import double_click_stop as dc  # noqa: E402

VERBS = {"audio": "compressaudio", "video": "compressvideo", "gif": "compressgif"}


def files_under(folders):
    found = set()
    for folder in folders:
        for dirpath, _, names in os.walk(folder):
            for n in names:
                found.add(os.path.join(dirpath, n))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("program")
    ap.add_argument("page", choices=sorted(VERBS))
    ap.add_argument("file")
    ap.add_argument("--from", dest="from_pct", type=float, default=50.0)
    ap.add_argument("--band", type=int, default=0, help="bytes of the band; 0: to the end of the file")
    ap.add_argument("--whole", action="store_true", help="no fault")
    ap.add_argument("--shot", help="where to keep the screenshot")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    preload = os.path.join(os.path.dirname(program), "liblp_failing_disk.so")
    if not os.path.exists(preload):
        sys.exit("failing_disk_run: no %s (build the lp_failing_disk target)" % preload)

    s = dc.Session(program)
    try:
        s.start_x()
        src = os.path.join(s.root, "src")
        source = os.path.join(src, os.path.basename(args.file))
        shutil.copyfile(args.file, source)
        size = os.path.getsize(source)
        start = int(size * args.from_pct / 100)
        if not args.whole:
            s.env.update(LD_PRELOAD=preload, LP_FAILING_DISK_FILE=source, LP_FAILING_DISK_FROM=str(start))
            if args.band:
                s.env["LP_FAILING_DISK_TO"] = str(start + args.band)
        s.start_program()
        # The helpers the program starts inherit the fault; the hand-over start need not.
        s.env = {k: v for k, v in s.env.items() if not k.startswith(("LD_PRELOAD", "LP_FAILING_DISK"))}
        before = files_under([src, os.path.join(s.root, "home")])
        s.hand_files(VERBS[args.page], [source])
        geo = s.geometry(s.window) or s.window_geo
        deadline = time.monotonic() + 120
        rect = None
        while time.monotonic() < deadline:
            rect = dc.find_button(s.screenshot(), geo)
            if rect and dc.scale_of(rect) is not None:
                break
            time.sleep(0.2)
        else:
            s.save_png(args.shot or "/tmp/failing_disk_nobutton.png")
            sys.exit("failing_disk_run: the start button was not found enabled")
        time.sleep(1.0)
        s.xdo("mousemove", rect[0] + rect[2] // 2, rect[1] + rect[3] // 2)
        time.sleep(0.2)
        s.xdo("click", 1)
        # Idle: little CPU for 3 s and no work file left; backstop 5 minutes.
        deadline = time.monotonic() + 300
        cpu_prev = s.cpu_seconds()
        while time.monotonic() < deadline:
            time.sleep(3.0)
            cpu = s.cpu_seconds()
            work = [f for f in files_under([src, os.path.join(s.root, "home")]) - before
                    if os.path.basename(f).startswith(".lp-")]
            if cpu - cpu_prev < 0.3 and not work:
                break
            cpu_prev = cpu
        shot = args.shot or "/tmp/failing_disk_%s.png" % args.page
        s.save_png(shot)
        # The summary closed, the row shows its own state.
        s.xdo("key", "Return")
        time.sleep(1.0)
        # The row's state cell at 100 %, hovered: its tooltip names the reason.
        wx, wy, ww, wh = s.geometry(s.window) or geo
        s.xdo("mousemove", wx + int(ww * 0.54), wy + int(wh * 0.21))
        time.sleep(1.5)
        rows_shot = os.path.splitext(shot)[0] + "-rows.png"
        s.save_png(rows_shot)
        new = sorted(files_under([src, os.path.join(s.root, "home")]) - before)
        print("source %s, %d bytes, %s" % (os.path.basename(source), size,
              "whole" if args.whole else "unreadable from byte %d%s" % (start, " for %d bytes" % args.band if args.band else " to the end")))
        for f in new:
            rel = os.path.relpath(f, s.root)
            dur = ""
            if not os.path.basename(f).startswith("."):
                dur = os.popen("ffprobe -v error -show_entries format=duration -of csv=p=0 '%s'" % f).read().strip()
            print("  new file %s (%d bytes) %s" % (rel, os.path.getsize(f), dur and "duration " + dur + " s"))
        if not new:
            print("  no new file")
        print("  screenshots %s, %s" % (shot, rows_shot))
    finally:
        s.close()


if __name__ == "__main__":
    main()
