#!/usr/bin/python3
"""Draws the program's pictures (skins, icons, the loading animation) as small PNG/GIF files.

Run from anywhere: python3 resources/tools/make_pictures.py
The files are committed; run again only after changing a drawing here.
"""
import math
import os

from PIL import Image, ImageDraw

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLUE = (1, 127, 255)
BLUE_HOVER = (51, 153, 255)
BLUE_PUSH = (0, 102, 204)
GRAY = (153, 153, 153)
DARK = (68, 68, 68)
DISABLED = (204, 204, 204)
GREEN = (36, 192, 160)
RED = (247, 56, 56)
WHITE = (255, 255, 255)
SS = 4  # supersampling for smooth edges


def canvas(w, h):
    return Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))


def finish(img, w, h):
    return img.resize((w, h), Image.LANCZOS)


def save(img, rel):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, optimize=True)


def strip(cells):
    """Joins equal cells left to right (state columns)."""
    w, h = cells[0].size
    out = Image.new("RGBA", (w * len(cells), h), (0, 0, 0, 0))
    for i, c in enumerate(cells):
        out.paste(c, (i * w, 0))
    return out


def glyph(kind, size, color, bg=None, width=1.6):
    """One icon cell: a line drawing on an optional round background."""
    img = canvas(size, size)
    d = ImageDraw.Draw(img)
    s = size * SS
    lw = max(1, int(width * SS))
    if bg is not None:
        d.ellipse([0, 0, s - 1, s - 1], fill=bg)
    m = s * 0.3
    if kind == "close":
        d.line([m, m, s - m, s - m], fill=color, width=lw)
        d.line([m, s - m, s - m, m], fill=color, width=lw)
    elif kind == "min":
        d.line([m, s / 2, s - m, s / 2], fill=color, width=lw)
    elif kind == "max":
        d.rectangle([m, m, s - m, s - m], outline=color, width=lw)
    elif kind == "restore":
        o = s * 0.08
        d.rectangle([m + o, m - o, s - m + o, s - m - o], outline=color, width=lw)
        d.rectangle([m - o, m + o, s - m - o, s - m + o], outline=color, width=lw, fill=bg)
    elif kind == "menu":
        for y in (0.35, 0.5, 0.65):
            d.line([m, s * y, s - m, s * y], fill=color, width=lw)
    elif kind == "down":
        d.line([s * 0.3, s * 0.4, s * 0.5, s * 0.6, s * 0.7, s * 0.4], fill=color, width=lw, joint="curve")
    elif kind == "up":
        d.line([s * 0.3, s * 0.6, s * 0.5, s * 0.4, s * 0.7, s * 0.6], fill=color, width=lw, joint="curve")
    elif kind == "play":
        d.polygon([(s * 0.38, s * 0.28), (s * 0.38, s * 0.72), (s * 0.72, s * 0.5)], fill=color)
    elif kind == "stop":
        d.rectangle([s * 0.34, s * 0.34, s * 0.66, s * 0.66], fill=color)
    elif kind == "rerun":
        d.arc([m, m, s - m, s - m], 40, 330, fill=color, width=lw)
        d.polygon([(s * 0.62, s * 0.22), (s * 0.78, s * 0.36), (s * 0.58, s * 0.42)], fill=color)
    elif kind == "folder":
        d.polygon([(s * 0.2, s * 0.28), (s * 0.42, s * 0.28), (s * 0.48, s * 0.36), (s * 0.8, s * 0.36),
                   (s * 0.8, s * 0.74), (s * 0.2, s * 0.74)], outline=color, width=lw)
    elif kind == "delete":
        d.rectangle([s * 0.32, s * 0.34, s * 0.68, s * 0.78], outline=color, width=lw)
        d.line([s * 0.24, s * 0.3, s * 0.76, s * 0.3], fill=color, width=lw)
        d.line([s * 0.42, s * 0.22, s * 0.58, s * 0.22], fill=color, width=lw)
    elif kind == "setting":
        d.ellipse([s * 0.36, s * 0.36, s * 0.64, s * 0.64], outline=color, width=lw)
        for a in range(0, 360, 60):
            r1, r2 = s * 0.2, s * 0.32
            c = s / 2
            d.line([c + r1 * math.cos(math.radians(a)), c + r1 * math.sin(math.radians(a)),
                    c + r2 * math.cos(math.radians(a)), c + r2 * math.sin(math.radians(a))], fill=color, width=lw)
    elif kind == "help":
        d.ellipse([s * 0.1, s * 0.1, s * 0.9, s * 0.9], outline=color, width=lw)
        d.arc([s * 0.36, s * 0.24, s * 0.64, s * 0.52], 180, 90, fill=color, width=lw)
        d.line([s * 0.5, s * 0.52, s * 0.5, s * 0.62], fill=color, width=lw)
        d.ellipse([s * 0.46, s * 0.7, s * 0.54, s * 0.78], fill=color)
    elif kind == "ok":
        d.line([s * 0.28, s * 0.52, s * 0.44, s * 0.68, s * 0.74, s * 0.36], fill=color, width=lw, joint="curve")
    elif kind == "fail":
        d.line([s * 0.34, s * 0.34, s * 0.66, s * 0.66], fill=color, width=lw)
        d.line([s * 0.34, s * 0.66, s * 0.66, s * 0.34], fill=color, width=lw)
    elif kind == "plus":
        d.line([s / 2, m, s / 2, s - m], fill=color, width=lw)
        d.line([m, s / 2, s - m, s / 2], fill=color, width=lw)
    elif kind == "warn":
        d.line([s / 2, s * 0.26, s / 2, s * 0.58], fill=color, width=lw)
        d.ellipse([s * 0.45, s * 0.66, s * 0.55, s * 0.76], fill=color)
    elif kind == "person":
        d.ellipse([s * 0.34, s * 0.2, s * 0.66, s * 0.52], fill=color)
        d.pieslice([s * 0.18, s * 0.56, s * 0.82, s * 1.2], 180, 360, fill=color)
    return finish(img, size, size)


def states(kind, size, colors, bgs=(None, None, None, None), width=1.6):
    return strip([glyph(kind, size, c, b, width) for c, b in zip(colors, bgs)])


FOUR_GRAY = (GRAY, DARK, DARK, DISABLED)
FOUR_BLUE = (BLUE, BLUE_HOVER, BLUE_PUSH, DISABLED)


def shadow_frame(rel, radius):
    """A 9-patch window frame: 7 px soft shadow around a white body."""
    n = 40
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    for i in range(7):
        a = int(6 + i * 4)
        d.rounded_rectangle([i, i, n - 1 - i, n - 1 - i], radius=radius + 7 - i, fill=(0, 0, 0, a))
    d.rounded_rectangle([7, 7, n - 8, n - 8], radius=radius, fill=WHITE)
    save(img, rel)


def arc_points(cx, cy, rx, ry, a0, a1, steps=12):
    """Points along an ellipse arc, angles in degrees (0 = right, 90 = down)."""
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


# Stroke letters in a unit box (x right, y down): lists of polylines.
LETTERS = {
    "P": [[(0, 1), (0, 0)], [(0, 0)] + arc_points(0.45, 0.27, 0.5, 0.27, -90, 90)[1:-1] + [(0, 0.54)]],
    "D": [[(0, 0), (0, 1)], [(0, 0)] + arc_points(0.35, 0.5, 0.65, 0.5, -90, 90)[1:-1] + [(0, 1)]],
    "F": [[(0.9, 0), (0, 0), (0, 1)], [(0, 0.48), (0.75, 0.48)]],
    "G": [arc_points(0.5, 0.5, 0.5, 0.5, -45, -360, 18) + [(0.55, 0.5)]],
    "I": [[(0.5, 0), (0.5, 1)], [(0.2, 0), (0.8, 0)], [(0.2, 1), (0.8, 1)]],
    "W": [[(0, 0), (0.22, 1), (0.5, 0.35), (0.78, 1), (1, 0)]],
    "X": [[(0, 0), (1, 1)], [(1, 0), (0, 1)]],
}


def draw_word(d, word, box, lw, color=WHITE):
    """Stroke letters side by side, centred in box = (left, top, right, bottom)."""
    left, top, right, bottom = box
    h = bottom - top
    w = h * (0.62 if len(word) > 1 else 0.8)
    gap = h * 0.22
    total = len(word) * w + (len(word) - 1) * gap
    x0 = left + (right - left - total) / 2
    for i, ch in enumerate(word):
        for line in LETTERS[ch]:
            pts = [(x0 + i * (w + gap) + x * w, top + y * h) for x, y in line]
            d.line(pts, fill=color, width=lw, joint="curve")
            for p in (pts[0], pts[-1]):
                d.ellipse([p[0] - lw / 2, p[1] - lw / 2, p[0] + lw / 2, p[1] + lw / 2], fill=color)


def pictogram(d, kind, s, color):
    """The module's own sign in white on its card; s is the cell's size in canvas pixels."""
    lw = int(s * 0.045)
    if kind == "image":
        # A landscape: a sun over two hills in a frame.
        d.rounded_rectangle([s * 0.3, s * 0.34, s * 0.7, s * 0.66], radius=s * 0.03, outline=WHITE, width=lw)
        d.ellipse([s * 0.55, s * 0.39, s * 0.63, s * 0.47], fill=WHITE)
        d.polygon([(s * 0.33, s * 0.63), (s * 0.44, s * 0.47), (s * 0.53, s * 0.6), (s * 0.58, s * 0.54),
                   (s * 0.67, s * 0.63)], fill=WHITE)
    elif kind == "video":
        # A film strip: a frame with sprocket holes along both edges.
        d.rounded_rectangle([s * 0.3, s * 0.33, s * 0.7, s * 0.67], radius=s * 0.03, fill=WHITE)
        d.rectangle([s * 0.39, s * 0.37, s * 0.61, s * 0.63], fill=color)
        for i in range(4):
            y = s * (0.37 + i * 0.072)
            for x in (s * 0.325, s * 0.635):
                d.rectangle([x, y, x + s * 0.04, y + s * 0.04], fill=color)
    elif kind == "audio":
        # Two quavers joined by a beam.
        d.ellipse([s * 0.31, s * 0.56, s * 0.43, s * 0.66], fill=WHITE)
        d.ellipse([s * 0.55, s * 0.52, s * 0.67, s * 0.62], fill=WHITE)
        d.line([s * 0.415, s * 0.61, s * 0.415, s * 0.36], fill=WHITE, width=lw)
        d.line([s * 0.655, s * 0.57, s * 0.655, s * 0.32], fill=WHITE, width=lw)
        d.polygon([(s * 0.395, s * 0.34), (s * 0.675, s * 0.30), (s * 0.675, s * 0.37), (s * 0.395, s * 0.41)],
                  fill=WHITE)
    else:
        word = {"pdf": "PDF", "gif": "GIF", "word": "W", "excel": "X", "ppt": "P"}[kind]
        height = 0.2 if len(word) > 1 else 0.26
        draw_word(d, word, (s * 0.3, s * (0.52 - height / 2), s * 0.7, s * (0.52 + height / 2)), lw)


def module_tile(rel, kind, color):
    """Module picture: normal and hover columns (the hover one lifted on a tinted card).

    Documents (PDF, Word, Excel, PowerPoint) are a page with a folded corner; pictures, video,
    audio and GIF a rounded card. Each carries its module's own sign.
    """
    w, h = 72, 72
    cells = []
    for hover in (False, True):
        img = canvas(w, h)
        d = ImageDraw.Draw(img)
        s = w * SS
        if hover:
            d.rounded_rectangle([0, 0, s - 1, s - 1], radius=12 * SS, fill=color + (40,))
        if kind in ("pdf", "word", "excel", "ppt"):
            d.rounded_rectangle([s * 0.22, s * 0.14, s * 0.78, s * 0.86], radius=6 * SS, fill=color)
            d.polygon([(s * 0.62, s * 0.14), (s * 0.78, s * 0.30), (s * 0.62, s * 0.30)], fill=(255, 255, 255, 120))
        else:
            d.rounded_rectangle([s * 0.17, s * 0.17, s * 0.83, s * 0.83], radius=10 * SS, fill=color)
        pictogram(d, kind, s, color)
        cells.append(finish(img, w, h))
    save(strip(cells), rel)


def logo(size):
    img = canvas(size, size)
    d = ImageDraw.Draw(img)
    s = size * SS
    d.rounded_rectangle([0, 0, s - 1, s - 1], radius=s * 0.22, fill=BLUE)
    # Two arrows pressing a bar: compression.
    lw = max(1, int(s * 0.08))
    d.line([s * 0.5, s * 0.16, s * 0.5, s * 0.38], fill=WHITE, width=lw)
    d.polygon([(s * 0.36, s * 0.32), (s * 0.64, s * 0.32), (s * 0.5, s * 0.45)], fill=WHITE)
    d.line([s * 0.5, s * 0.84, s * 0.5, s * 0.62], fill=WHITE, width=lw)
    d.polygon([(s * 0.36, s * 0.68), (s * 0.64, s * 0.68), (s * 0.5, s * 0.55)], fill=WHITE)
    d.line([s * 0.2, s * 0.5, s * 0.8, s * 0.5], fill=WHITE, width=lw)
    return finish(img, size, size)


def loading_gif(rel):
    """Twelve spokes in greys on a transparent ground.

    Drawn straight into palette images: index 0 is the transparent ground and index 1 + k the
    grey of spoke level k. The palette is written as it stands (no optimising pass), since a
    reordered palette would move the transparent index onto a colour.
    """
    frames = []
    n, size = 12, 80
    palette = [0, 0, 0]
    for k in range(n):
        shade = int(255 * (0.25 + 0.75 * (k / (n - 1))))
        palette += [shade, shade, shade]
    palette += [0, 0, 0] * (16 - 1 - n)  # a 16-entry table
    for f in range(n):
        img = Image.new("P", (size, size), 0)
        img.putpalette(palette)
        d = ImageDraw.Draw(img)
        for i in range(n):
            a = 2 * math.pi * i / n
            c = size / 2
            r0, r1 = 18, 30
            d.line([c + r0 * math.cos(a), c + r0 * math.sin(a), c + r1 * math.cos(a), c + r1 * math.sin(a)],
                   fill=1 + (i - f) % n, width=5)
        frames.append(img)
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=80, loop=0, transparency=0,
                   disposal=2, optimize=False)


def main():
    # Global pictures.
    shadow_frame("image/global/bg_border_shadow.png", 0)
    shadow_frame("image/global/bg_round_shadow.png", 6)
    save(states("close", 24, FOUR_GRAY), "image/global/btn_close.png")
    save(states("down", 16, FOUR_GRAY), "image/global/btn_combobox.png")
    save(states("person", 30, (WHITE,) * 4, ((200, 200, 200), (180, 180, 180), (160, 160, 160), DISABLED)),
         "image/global/btn_sign.png")
    save(glyph("person", 30, WHITE, (190, 196, 204)), "image/global/icon_wechat.png")
    # Check and radio boxes: four unchecked states, then four checked ones.
    check = []
    for checked in (False, True):
        for c in (GRAY, BLUE_HOVER, BLUE_PUSH, DISABLED):
            img = canvas(16, 16)
            d = ImageDraw.Draw(img)
            s = 16 * SS
            if checked:
                d.rounded_rectangle([SS, SS, s - SS, s - SS], radius=3 * SS, fill=c if c != GRAY else BLUE)
                d.line([s * 0.28, s * 0.52, s * 0.44, s * 0.68, s * 0.74, s * 0.34], fill=WHITE, width=2 * SS)
            else:
                d.rounded_rectangle([SS, SS, s - SS, s - SS], radius=3 * SS, outline=c, width=SS)
            check.append(finish(img, 16, 16))
    save(strip(check), "image/global/check.png")
    radio = []
    for checked in (False, True):
        for c in (GRAY, BLUE_HOVER, BLUE_PUSH, DISABLED):
            img = canvas(16, 16)
            d = ImageDraw.Draw(img)
            s = 16 * SS
            d.ellipse([SS, SS, s - SS, s - SS], outline=c if not checked else (c if c != GRAY else BLUE), width=SS)
            if checked:
                d.ellipse([s * 0.3, s * 0.3, s * 0.7, s * 0.7], fill=c if c != GRAY else BLUE)
            radio.append(finish(img, 16, 16))
    save(strip(radio), "image/global/radio.png")
    thumb = []
    for c in (BLUE, BLUE_HOVER, BLUE_PUSH, DISABLED):
        img = canvas(16, 16)
        d = ImageDraw.Draw(img)
        s = 16 * SS
        d.ellipse([SS, SS, s - SS, s - SS], fill=WHITE, outline=c, width=3 * SS)
        thumb.append(finish(img, 16, 16))
    save(strip(thumb), "image/global/sliderbar_thumb.png")
    # Scroll bar: rows arrow up, arrow down, thumb, rail; four state columns each.
    sb = Image.new("RGBA", (4 * 8, 4 * 8), (0, 0, 0, 0))
    d = ImageDraw.Draw(sb)
    for col, c in enumerate(((205, 205, 205), (170, 170, 170), (140, 140, 140), (230, 230, 230))):
        d.rounded_rectangle([col * 8 + 1, 2 * 8, col * 8 + 6, 2 * 8 + 7], radius=2, fill=c)
    save(sb, "image/global/scrollbar.png")
    # Caption buttons.
    for kind in ("min", "max", "restore", "menu"):
        save(states(kind, 24, FOUR_GRAY), "image/global/btn_%s.png" % kind)
    save(states("close", 24, (GRAY, WHITE, WHITE, DISABLED), (None, RED, (214, 40, 40), None)),
         "image/global/btn_caption_close.png")
    save(states("help", 16, FOUR_GRAY, width=1.2), "image/global/btn_help.png")
    save(states("up", 12, FOUR_GRAY, width=1.2), "image/global/btn_spin_up.png")
    save(states("down", 12, FOUR_GRAY, width=1.2), "image/global/btn_spin_down.png")
    save(states("folder", 20, FOUR_GRAY), "image/global/btn_opendir.png")
    # Dialog pictures.
    save(states("close", 16, FOUR_GRAY), "image/dialog/ic_dlg_cancel.png")
    save(glyph("warn", 16, WHITE, (242, 153, 74)), "image/dialog/tip_warn.png")
    save(glyph("ok", 16, WHITE, GREEN), "image/dialog/tip_ok.png")
    save(glyph("fail", 16, WHITE, RED), "image/dialog/tip_error.png")
    # The export-success picture: a big check on a green disc.
    save(glyph("ok", 96, WHITE, GREEN, width=7).crop((0, 0, 96, 96)).resize((96, 96)), "image/tip/ic_export_success.png")
    # List row pictures.
    save(states("play", 20, FOUR_BLUE), "image/list/list_btn_start.png")
    save(states("stop", 20, FOUR_BLUE), "image/list/list_btn_cancel.png")
    save(states("rerun", 20, FOUR_BLUE), "image/list/list_btn_rerun.png")
    save(states("folder", 20, FOUR_GRAY), "image/list/list_btn_openfiledir.png")
    save(states("delete", 20, FOUR_GRAY), "image/list/list_btn_delete.png")
    save(states("setting", 20, FOUR_GRAY), "image/video/list_video_btn_setting.png")
    save(glyph("ok", 16, WHITE, GREEN), "image/list/list_icon_success.png")
    save(glyph("fail", 16, WHITE, RED), "image/list/list_icon_fail.png")
    # The drop hint over an empty list.
    save(glyph("plus", 64, WHITE, BLUE, width=5), "image/list/drop_file.png")
    # Module pictures, in module-id order.
    tiles = {"image": (0, 150, 255), "video": (255, 102, 77), "audio": (153, 102, 255), "pdf": (235, 64, 64),
             "gif": (255, 170, 0), "ppt": (230, 110, 40), "word": (40, 110, 230), "excel": (30, 160, 90)}
    for name, color in tiles.items():
        module_tile("image/module/%s.png" % name, name, color)
    # Video slider pieces.
    bubble = canvas(29, 16)
    d = ImageDraw.Draw(bubble)
    d.rounded_rectangle([0, 0, 29 * SS - 1, 12 * SS], radius=3 * SS, fill=BLUE)
    d.polygon([(12 * SS, 12 * SS), (17 * SS, 12 * SS), (14.5 * SS, 16 * SS - 1)], fill=BLUE)
    save(finish(bubble, 29, 16), "image/video/slider_bubble.png")
    # The page tooltip's pointer.
    ptr = canvas(18, 18)
    d = ImageDraw.Draw(ptr)
    d.polygon([(3 * SS, 0), (15 * SS, 0), (9 * SS, 9 * SS)], fill=(28, 28, 34))
    save(finish(ptr, 18, 18), "image/tooltip/bg_tooltip.png")
    # Icons, per size, and the product icon the file-manager menu shows.
    for size in (16, 24, 29, 32, 48, 64, 128):
        save(logo(size), "icon/icon_logo_%d.png" % size)
    save(logo(32), "lumapack.png")
    # Rating stars: the empty row and the highlighted star.
    for name, color in (("star_fore", (221, 221, 221)), ("star_choose", (255, 184, 0))):
        img = canvas(20, 20)
        d = ImageDraw.Draw(img)
        c, r1, r2 = 10 * SS, 9.5 * SS, 4 * SS
        pts = []
        for i in range(10):
            a = math.radians(-90 + i * 36)
            r = r1 if i % 2 == 0 else r2
            pts.append((c + r * math.cos(a), c + r * math.sin(a)))
        d.polygon(pts, fill=color)
        save(finish(img, 20, 20), "image/global/%s.png" % name)
    loading_gif("gif/skin_gif_loading.gif")


if __name__ == "__main__":
    main()
