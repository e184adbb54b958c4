#!/usr/bin/env python3
"""A double click on 停止压缩 in a real window, timed as a hand does, and whether it restarts the batch.

Per run: a private X server (1600x1000) and a private HOME and XDG folders; the program under
test starts, gets 40 files from a second start `lumapack compressword|compresspdf LISTNAME` (as
the file-manager entry hands them) and opens that page with the rows. The start/stop button is
found on a screenshot (its blue block at the layout's size, 248x44 at 100 %) and pressed in its
middle: 立即压缩 clicked, 0.25 s after its release a press on 停止压缩 held 0.1 s, then a second
press (held 30-50 ms) DELAY ms after that release. The presses go through XTest as xdotool's
do, from this process, so their gaps are as asked and are printed as measured.

How a restart shows: the page makes a hidden work file (`.lp-...`) in the output folder for
each row it starts, before the engine runs, also for a row stopped at once. inotify counts them
all. A stopped batch started a few rows; a batch started again by the second press starts every
row once more. So a run restarted when more rows were started than the list holds, or when
there are more results than rows. Started rows == results == rows means the stop was not taken.
The run ends when no file changed, no work file is open and the program used little CPU for
3 s (backstop 5 minutes); results are the new files in the output folder (the sources' folder,
the page's default, or its subfolder).

  bench/shell/double_click_stop.py PROGRAM [--pages word,pdf] [--runs 12]
        [--min-delay 20] [--max-delay 200] [--stop-after S] [--cache DIR] [--shots DIR] [--seed N]

The fixtures (40 .docx files and 40 PDFs, three photos of ~650 KB each) are made once into
--cache. Needs Xvfb, xdotool and ImageMagick (scripts/deps.sh). Prints one line per run and a
"PAGE: restarts: K of N" line per page; exits 1 when a run could not be measured.
"""
import argparse
import base64
import ctypes
import os
import random
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

ROWS = 40
PHOTOS = 40
PAGES = {"word": ("compressword", "docx"), "pdf": ("compresspdf", "pdf")}
FIXTURE_STAMP = "fixtures-v1"
# The start/stop button at 100 %: the right panel's 280 less 16 + 16 padding, 44 high.
BUTTON_W_100, BUTTON_H_100 = 248, 44


def log(*args):
    print(*args, flush=True)


def convert_tool():
    # The real ImageMagick: /usr/bin first, a stand-in may come earlier in PATH.
    return "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"


# ---- Fixtures ----------------------------------------------------------------------------------

def jpeg_size(data):
    """Width and height from a JPEG's first SOF marker."""
    i = 2
    while i < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7:
            i += 2
            continue
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise ValueError("no SOF marker")


def write_docx(path, photos):
    """A Word file as the word processors write it: a body with one inline picture per photo."""
    rels = ['<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships/image" Target="media/image%d.jpeg"/>' % (n + 1, n + 1) for n in range(len(photos))]
    body = []
    for n, data in enumerate(photos):
        w, h = jpeg_size(data)
        cx, cy = 5486400, 5486400 * h // w  # six inches wide, in EMU
        body.append(
            '<w:p><w:r><w:t>Photo %d</w:t></w:r></w:p><w:p><w:r><w:drawing>'
            '<wp:inline><wp:extent cx="%d" cy="%d"/><wp:docPr id="%d" name="Picture %d"/>'
            '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
            '<pic:pic><pic:nvPicPr><pic:cNvPr id="%d" name="image%d.jpeg"/><pic:cNvPicPr/></pic:nvPicPr>'
            '<pic:blipFill><a:blip r:embed="rId%d"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
            '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="%d" cy="%d"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>'
            '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>'
            % (n + 1, cx, cy, n + 1, n + 1, n + 1, n + 1, n + 1, cx, cy))
    document = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
        'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
        'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">'
        '<w:body>' + "".join(body) + '<w:sectPr/></w:body></w:document>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Default Extension="jpeg" ContentType="image/jpeg"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", document)
        z.writestr("word/_rels/document.xml.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   + "".join(rels) + '</Relationships>')
        for n, data in enumerate(photos):
            # Stored: the photos are JPEG already, as a word processor keeps them.
            z.writestr(zipfile.ZipInfo("word/media/image%d.jpeg" % (n + 1), (2024, 1, 1, 0, 0, 0)), data,
                       compress_type=zipfile.ZIP_STORED)


def write_pdf(path, photos):
    """A PDF with one photo per page, the JPEG bytes kept as they are (DCTDecode)."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for n, data in enumerate(photos):
        w, h = jpeg_size(data)
        page, content, image = 3 + 3 * n, 4 + 3 * n, 5 + 3 * n
        kids.append(page)
        pw, ph = 595, 595 * h // w
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
                         b"/Resources << /XObject << /Im0 %d 0 R >> >> >>" % (pw, ph, content, image))
        stream = b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (pw, ph)
        objects[content] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"
        objects[image] = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                          b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (w, h, len(data))
                          + data + b"\nendstream")
    objects[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(out)
    count = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % count
    for num in range(1, count):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref)
    with open(path, "wb") as f:
        f.write(out)


def make_fixtures(cache):
    """40 Word files and 40 PDFs, three photos each (each file its own three of 40 photos)."""
    if os.path.exists(os.path.join(cache, FIXTURE_STAMP)):
        return
    log("making the fixtures in %s (once)" % cache)
    photos_dir = os.path.join(cache, "photos")
    os.makedirs(photos_dir, exist_ok=True)
    paths = [os.path.join(photos_dir, "photo%02d.jpg" % n) for n in range(PHOTOS)]
    # Plasma with grain: compresses like a photo, ~650 KB each at 1600x1200. Four at a time:
    # other work shares this machine.
    pending = [(p, 1000 + n) for n, p in enumerate(paths) if not os.path.exists(p)]
    while pending:
        batch, pending = pending[:4], pending[4:]
        procs = [subprocess.Popen([convert_tool(), "-size", "1600x1200", "-seed", str(seed), "plasma:fractal",
                                   "-blur", "0x1", "-attenuate", "0.3", "+noise", "Gaussian", "-quality", "90",
                                   p + ".tmp.jpg"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                 for p, seed in batch]
        for (p, _), proc in zip(batch, procs):
            if proc.wait() != 0:
                sys.exit("double_click_stop: convert failed for " + p)
            os.rename(p + ".tmp.jpg", p)
    data = [open(p, "rb").read() for p in paths]
    for page, (_, ext) in PAGES.items():
        folder = os.path.join(cache, page)
        os.makedirs(folder, exist_ok=True)
        for n in range(ROWS):
            three = [data[(n + k * 13) % PHOTOS] for k in range(3)]
            target = os.path.join(folder, "doc%02d.%s" % (n, ext))
            (write_docx if ext == "docx" else write_pdf)(target, three)
    open(os.path.join(cache, FIXTURE_STAMP), "w").write("ok\n")


# ---- One private X server and one program ------------------------------------------------------

class Session:
    def __init__(self, program):
        self.program = program
        self.root = tempfile.mkdtemp(prefix="lp_dblclick_")
        self.xvfb = None
        self.app = None
        for sub in ("home/Desktop", "data", "run", "config", "cache", "src"):
            os.makedirs(os.path.join(self.root, sub))
        os.chmod(os.path.join(self.root, "run"), 0o700)
        self.display = None
        self.env = None

    def start_x(self):
        # The server picks a free display number itself and names it on a pipe once it listens,
        # so two runs never race for one number. A server that a client still cannot reach
        # (another one went away on that number meanwhile) is replaced.
        for _ in range(5):
            rfd, wfd = os.pipe()
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(wfd,))
            os.close(wfd)
            number = b""
            deadline = time.monotonic() + 300
            while b"\n" not in number and time.monotonic() < deadline:
                ready, _, _ = select.select([rfd], [], [], 1)
                if ready:
                    chunk = os.read(rfd, 32)
                    if not chunk:
                        break
                    number += chunk
            os.close(rfd)
            if b"\n" in number:
                self.display = ":" + number.split(b"\n")[0].decode()
                if subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=self.display),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                    break
            self.xvfb.kill()
            self.xvfb.wait()
            self.xvfb = None
        if self.xvfb is None:
            sys.exit("double_click_stop: Xvfb did not start")
        r = self.root
        self.env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "LP_WIN32_BACKEND")}
        self.env.update(DISPLAY=self.display, HOME=r + "/home", XDG_DATA_HOME=r + "/data",
                        XDG_RUNTIME_DIR=r + "/run", XDG_CONFIG_HOME=r + "/config", XDG_CACHE_HOME=r + "/cache",
                        GDK_DPI_SCALE="1", GDK_SCALE="1")

    def xdo(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout

    def start_program(self):
        self.app = subprocess.Popen([self.program], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=open(os.path.join(self.root, "program.err"), "wb"),
                                    start_new_session=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.app.poll() is not None:
                sys.exit("double_click_stop: the program ended at start (%d): %s" %
                         (self.app.returncode, open(os.path.join(self.root, "program.err")).read()[-400:]))
            ids = self.xdo("search", "--onlyvisible", "--pid", self.app.pid).split()
            best = None
            for wid in ids:
                geo = self.geometry(wid)
                # The main window: the largest shown one (the program has small helper windows).
                if geo and geo[2] >= 600 and geo[3] >= 400 and (best is None or geo[2] * geo[3] > best[2]):
                    best = (wid, geo, geo[2] * geo[3])
            if best:
                self.window, self.window_geo = best[0], best[1]
                return
            time.sleep(0.1)
        sys.exit("double_click_stop: no main window within 60 s")

    def geometry(self, wid):
        out = self.xdo("getwindowgeometry", "--shell", wid)
        vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
        try:
            return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])
        except (KeyError, ValueError):
            return None

    def hand_files(self, verb, files):
        """What the file-manager entry does: a list file of base64 UTF-16LE paths, then a second start."""
        temp = os.path.join(self.root, "data", "Lumapack", "temp")
        os.makedirs(temp, exist_ok=True)
        name = "Dbl" + "".join(random.choice("ABCDEFGHJKLMNPQRSTUVWXYZ0123456789") for _ in range(13))
        lines = [base64.b64encode((p + "\0").encode("utf-16-le")).decode() for p in files]
        with open(os.path.join(temp, name), "w") as f:
            f.write("\r\n".join(lines) + "\r\n")
        subprocess.run([self.program, verb, name], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        deadline = time.monotonic() + 60
        while os.path.exists(os.path.join(temp, name)):
            if time.monotonic() > deadline:
                sys.exit("double_click_stop: the running program did not take the list")
            time.sleep(0.02)

    def screenshot(self):
        """The whole screen as (width, height, RGB bytes)."""
        raw = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", "rgb:-"],
                             env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
        return 1600, 1000, raw

    def save_png(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def cpu_seconds(self):
        """CPU time of the program and every process below it."""
        total, todo, seen = 0.0, [self.app.pid], set()
        tick = os.sysconf("SC_CLK_TCK")
        while todo:
            pid = todo.pop()
            if pid in seen:
                continue
            seen.add(pid)
            try:
                with open("/proc/%d/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += (int(fields[11]) + int(fields[12])) / tick
                for task in os.listdir("/proc/%d/task" % pid):
                    with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                        todo.extend(int(c) for c in f.read().split())
            except (OSError, IndexError, ValueError):
                pass
        return total

    def close(self):
        if self.app and self.app.poll() is None:
            try:
                os.killpg(self.app.pid, signal.SIGKILL)
            except OSError:
                pass
            self.app.wait()
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)


# ---- The button --------------------------------------------------------------------------------

def scale_of(rect):
    """The scale at which rect is the start button's size in the layout (part_*_compress.xml:
    the right panel's 280 less its padding, 44 high), or None."""
    for scale in (1.0, 1.25, 1.5, 1.75, 2.0, 2.25, 2.5, 2.75, 3.0):
        if abs(rect[2] - BUTTON_W_100 * scale) <= 4 and abs(rect[3] - BUTTON_H_100 * scale) <= 4:
            return scale
    return None


def is_button_blue(r, g, b):
    # gs_btn_blue, normal or hovered: a saturated blue; the disabled look is a pale blue.
    return b >= 200 and r <= 80 and 90 <= g <= 180


def find_button(shot, geo):
    """The start/stop button: the largest block of its blue in the window's right panel.
    Returns (x, y, w, h) on the screen, or None while it is not drawn enabled."""
    width, height, raw = shot
    wx, wy, ww, wh = geo
    x0, x1 = max(wx + ww * 6 // 10, 0), min(wx + ww, width)
    y0, y1 = max(wy + wh // 2, 0), min(wy + wh, height)
    rows = []
    for y in range(y0, y1):
        base = y * width * 3
        xs = [x for x in range(x0, x1)
              if is_button_blue(raw[base + 3 * x], raw[base + 3 * x + 1], raw[base + 3 * x + 2])]
        # Runs joined across short gaps (the white text splits the rows through it); the
        # list's blue icons further left stay apart.
        best, start = None, None
        for k, x in enumerate(xs):
            if start is None or x - xs[k - 1] > 30:
                start = x
            if best is None or x + 1 - start > best[1] - best[0]:
                best = (start, x + 1)
        if best and best[1] - best[0] >= 150:
            rows.append((y, best[0], best[1]))
    if not rows:
        return None
    # The longest stretch of consecutive rows: the button (its corners may be rounded).
    groups, cur = [], [rows[0]]
    for r in rows[1:]:
        if r[0] == cur[-1][0] + 1:
            cur.append(r)
        else:
            groups.append(cur)
            cur = [r]
    groups.append(cur)
    g = max(groups, key=len)
    left = min(r[1] for r in g)
    right = max(r[2] for r in g)
    return left, g[0][0], right - left, len(g)


class Pointer:
    """The mouse button through the XTest extension, as xdotool sends it, but timed here: one
    process, no command start between the presses, and each event's time taken after the server
    has it (XSync), so the gaps printed are the gaps the program got."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise OSError("cannot open display " + display)

    def button(self, down):
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1 if down else 0, 0)
        self.x11.XSync(self.dpy, 0)
        return time.monotonic()

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def wait_until(deadline):
    # sleep() may overshoot by a scheduler tick: the last 2 ms are spun.
    left = deadline - time.monotonic()
    if left > 0.002:
        time.sleep(left - 0.002)
    while time.monotonic() < deadline:
        pass


def double_click_gesture(pointer, delay_s, hold2_s, stop_after_s=0.25):
    """立即压缩 clicked (held 60 ms), stop_after_s after its release a press on 停止压缩 held 0.1 s,
    then delay_s after that release a second press held hold2_s. Returns the events' times."""
    t = {}
    t["start_down"] = pointer.button(True)
    wait_until(t["start_down"] + 0.06)
    t["start_up"] = pointer.button(False)
    wait_until(t["start_up"] + stop_after_s)
    t["stop_down"] = pointer.button(True)
    wait_until(t["stop_down"] + 0.1)
    t["stop_up"] = pointer.button(False)
    wait_until(t["stop_up"] + delay_s)
    t["second_down"] = pointer.button(True)
    wait_until(t["second_down"] + hold2_s)
    t["second_up"] = pointer.button(False)
    return t


# ---- Watching the output folder ----------------------------------------------------------------

class FolderWatch(threading.Thread):
    """Every file made in the output folder, through inotify: each hidden work file (`.lp-`) is a
    row the page started (its mission makes one before the engine runs, even when it is stopped
    at once). inotify misses no file however short its life, as polling could."""

    IN_ACCESS, IN_MODIFY, IN_CLOSE_WRITE, IN_CLOSE_NOWRITE, IN_OPEN = 0x1, 0x2, 0x8, 0x10, 0x20
    IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x40, 0x80, 0x100, 0x200
    IN_ISDIR, IN_NONBLOCK = 0x40000000, 0o4000

    def __init__(self, folder):
        super().__init__(daemon=True)
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        self.add(folder)
        self.births = []  # time of each work file made
        self.finished = []  # time of each result named
        self.trace = []  # (time, mask, name) of every event
        self.present_work = set()
        self.last_change = time.monotonic()
        self.stop_flag = False
        self.lock = threading.Lock()

    def add(self, folder, t=None):
        mask = (self.IN_MODIFY | self.IN_MOVED_FROM | self.IN_MOVED_TO | self.IN_CREATE | self.IN_DELETE |
                self.IN_OPEN | self.IN_CLOSE_WRITE | self.IN_CLOSE_NOWRITE)
        wd = self.libc.inotify_add_watch(self.fd, os.fsencode(folder), mask)
        if wd >= 0:
            self.folders[wd] = folder
        if t is not None:
            # A folder the page just made (the results' subfolder): what it made there before
            # the watch took hold is only seen by listing it.
            for name in os.listdir(folder):
                if name.startswith(".lp-") and (folder, name) not in self.present_work:
                    self.births.append(t)
                    self.present_work.add((folder, name))

    def run(self):
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        while not self.stop_flag:
            if not poller.poll(50):
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            t = time.monotonic()
            i = 0
            with self.lock:
                while i + 16 <= len(data):
                    wd, mask, _, size = struct.unpack_from("iIII", data, i)
                    name = data[i + 16:i + 16 + size].rstrip(b"\0").decode("utf-8", "replace")
                    i += 16 + size
                    self.trace.append((t, mask, name))
                    if mask & (self.IN_OPEN | self.IN_CLOSE_NOWRITE):
                        continue  # reads change nothing
                    self.last_change = t
                    folder = self.folders.get(wd)
                    if folder is None:
                        continue
                    if mask & self.IN_ISDIR:
                        # The results' subfolder (a general setting, on by default): watched too.
                        if mask & self.IN_CREATE and name:
                            self.add(os.path.join(folder, name), t)
                        continue
                    if not name.startswith(".lp-"):
                        if mask & (self.IN_CREATE | self.IN_MOVED_TO):
                            self.finished.append(t)  # a result took its final name
                        continue
                    key = (folder, name)
                    if mask & self.IN_CREATE:
                        if key not in self.present_work:  # listed already when its folder was new
                            self.births.append(t)
                        self.present_work.add(key)
                    elif mask & (self.IN_DELETE | self.IN_MOVED_FROM):
                        self.present_work.discard(key)

    def close(self):
        self.stop_flag = True
        self.join()
        os.close(self.fd)


def count_results(folder, sources):
    """Files in the output folder (and below) that are neither sources nor work files."""
    n = 0
    for dirpath, _, files in os.walk(folder):
        for f in files:
            rel = os.path.relpath(os.path.join(dirpath, f), folder)
            if rel not in sources and not f.startswith(".lp-"):
                n += 1
    return n


# ---- One run -----------------------------------------------------------------------------------

def one_run(program, page, delay_ms, cache, keep_shots=None, stop_after=0.25):
    verb, ext = PAGES[page]
    s = Session(program)
    watch = None
    try:
        s.start_x()
        s.start_program()
        src = os.path.join(s.root, "src")
        names = []
        for n in range(ROWS):
            name = "doc%02d.%s" % (n, ext)
            try:
                os.link(os.path.join(cache, page, name), os.path.join(src, name))
            except OSError:
                shutil.copyfile(os.path.join(cache, page, name), os.path.join(src, name))
            names.append(name)
        s.hand_files(verb, [os.path.join(src, n) for n in names])
        geo = s.geometry(s.window) or s.window_geo
        # The rows are listed and checked, then the button is drawn enabled.
        deadline = time.monotonic() + 120
        rect = None
        while time.monotonic() < deadline:
            shot = s.screenshot()
            rect = find_button(shot, geo)
            # The layout's size at the window's scale (steps of 25 %): the button, not another blue.
            if rect and scale_of(rect) is not None:
                break
            time.sleep(0.2)
        else:
            if keep_shots:
                s.save_png(os.path.join(keep_shots, "no_button_%s.png" % page))
            return {"error": "the start button was not found enabled"}
        time.sleep(1.0)  # let the list settle: no work of the hand-over is left
        cx, cy = rect[0] + rect[2] // 2, rect[1] + rect[3] // 2
        s.xdo("mousemove", cx, cy)
        time.sleep(0.3)

        watch = FolderWatch(src)
        watch.start()
        hold2 = random.choice((0.03, 0.04, 0.05))
        pointer = Pointer(s.display)
        try:
            times = double_click_gesture(pointer, delay_ms / 1000.0, hold2, stop_after)
        finally:
            pointer.close()
        if keep_shots:
            # A second batch of 40 heavy rows runs for seconds; the first ends ~0.1 s after its stop.
            time.sleep(1.0)
            s.save_png(os.path.join(keep_shots, "after_%s_%d.png" % (page, delay_ms)))
        # Idle: no file changed, no work file is open and little CPU for 3 s; backstop 5 minutes.
        deadline = time.monotonic() + 300
        cpu_prev, t_prev = s.cpu_seconds(), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.5)
            now = time.monotonic()
            with watch.lock:
                quiet = now - watch.last_change >= 3.0 and not watch.present_work
            if now - t_prev >= 3.0:
                cpu = s.cpu_seconds()
                busy = cpu - cpu_prev > 0.3
                cpu_prev, t_prev = cpu, now
                if quiet and not busy:
                    break
        else:
            return {"error": "still busy after 5 minutes"}
        with watch.lock:
            births = list(watch.births)
            finished = list(watch.finished)
            if keep_shots:
                with open(os.path.join(keep_shots, "trace_%s_%d.txt" % (page, delay_ms)), "w") as f:
                    for k, v in sorted(times.items(), key=lambda kv: kv[1]):
                        f.write("%8.3f %s\n" % (v - times["start_down"], k))
                    for t, mask, name in watch.trace:
                        f.write("%8.3f %08x %s\n" % (t - times["start_down"], mask, name))
        return {"results": count_results(src, set(names)), "starts": len(births),
                "first": sum(1 for t in births if t < times["second_down"]),
                "first_done": sum(1 for t in finished if t < times["second_down"]),
                "gap": times["second_down"] - times["stop_up"], "hold2": times["second_up"] - times["second_down"],
                "press_to_press": times["second_down"] - times["stop_down"], "button": rect}
    finally:
        if watch:
            watch.close()
        s.close()


def verdict(r):
    if "error" in r:
        return "error"
    if r["starts"] > ROWS or r["results"] > ROWS:
        return "yes"
    if r["starts"] == ROWS and r["results"] == ROWS:
        return "not-stopped"
    return "no"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("program", help="the lumapack program to drive, e.g. build/bin/lumapack")
    ap.add_argument("--pages", default="word,pdf", help="word, pdf or both (comma separated)")
    ap.add_argument("--runs", type=int, default=12, help="runs per page")
    ap.add_argument("--min-delay", type=int, default=20, help="ms from the first release to the second press")
    ap.add_argument("--max-delay", type=int, default=200)
    ap.add_argument("--stop-after", type=float, default=0.25,
                    help="s from the start's release to the stop's press; shorter stops end before a row finishes")
    ap.add_argument("--cache", default="/tmp/lp-dblclick-fixtures", help="folder for the fixtures, made once")
    ap.add_argument("--shots", help="a folder: keep a screenshot of each run 1 s after the gesture")
    ap.add_argument("--seed", type=int, default=None, help="seed of the random choices (holds, order)")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        sys.exit("double_click_stop: no program at " + program)
    for tool in ("Xvfb", "xdotool", "import"):
        if shutil.which(tool) is None:
            sys.exit("double_click_stop: %s is missing (scripts/deps.sh installs it)" % tool)
    random.seed(args.seed)
    make_fixtures(args.cache)
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    pages = [p.strip() for p in args.pages.split(",") if p.strip()]
    for p in pages:
        if p not in PAGES:
            sys.exit("double_click_stop: unknown page %s (word, pdf)" % p)
    failed = False
    summary = []
    for page in pages:
        n = args.runs
        # Delays spread evenly over the band, in a shuffled order.
        if n > 1:
            delays = [round(args.min_delay + (args.max_delay - args.min_delay) * i / (n - 1)) for i in range(n)]
        else:
            delays = [args.min_delay]
        random.shuffle(delays)
        restarts = measured = 0
        # Runs whose first batch ended with no row finished: one that finished a row shows the
        # export summary box at the batch's end, and the box takes the second press.
        open_runs = open_restarts = 0
        for i, delay in enumerate(delays):
            r = one_run(program, page, delay, args.cache, args.shots, args.stop_after)
            v = verdict(r)
            if v == "error":
                failed = True
                log("%s run %2d: delay %3d ms: error: %s" % (page, i + 1, delay, r["error"]))
                continue
            measured += 1
            restarts += v == "yes"
            log("%s run %2d: delay %3d ms (measured %3.0f ms; second hold %2.0f ms; press to press %3.0f ms): "
                "results %2d, rows started %2d (before the second press: %d started, %d finished), restarted %s"
                % (page, i + 1, delay, r["gap"] * 1000, r["hold2"] * 1000, r["press_to_press"] * 1000,
                   r["results"], r["starts"], r["first"], r["first_done"], v))
            if r["first_done"] == 0:
                open_runs += 1
                open_restarts += v == "yes"
            if i == 0:
                x, y, w, h = r["button"]
                log("  the button: %dx%d at %d,%d (scale %d %%); clicks at %d,%d"
                    % (w, h, x, y, scale_of(r["button"]) * 100, x + w // 2, y + h // 2))
        summary.append("%s: restarts: %d of %d (%d of %d runs whose first batch finished no row)"
                       % (page, restarts, measured, open_restarts, open_runs))
    for line in summary:
        log(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
