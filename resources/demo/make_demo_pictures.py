#!/usr/bin/python3
"""Draws the small pictures of the toolkit's demo layout. The files are committed; run again
only after changing a drawing here: /usr/bin/python3 resources/demo/make_demo_pictures.py"""
import math
import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))


def out(*parts):
    return os.path.join(HERE, *parts)


# Button sheet: normal, hover, pushed, disabled.
cols = [(0x2B, 0x7C, 0xFF), (0x4D, 0x93, 0xFF), (0x1E, 0x5F, 0xCC), (0xC8, 0xC8, 0xC8)]
im = Image.new("RGBA", (4 * 24, 24), (0, 0, 0, 0))
d = ImageDraw.Draw(im)
for i, c in enumerate(cols):
    d.rounded_rectangle([i * 24, 0, i * 24 + 23, 23], radius=5, fill=c + (255,))
im.save(out("png", "demo_btn.png"), optimize=True)

# Check box sheet: unchecked normal/hover/pushed/disabled, then the same checked.
im = Image.new("RGBA", (8 * 16, 16), (0, 0, 0, 0))
d = ImageDraw.Draw(im)
for i in range(8):
    x, checked, st = i * 16, i >= 4, i % 4
    edge = (0x2B, 0x7C, 0xFF, 255) if st in (1, 2) or checked else (0xAA, 0xAA, 0xAA, 255)
    if st == 3:
        edge = (0xCC, 0xCC, 0xCC, 255)
    d.rounded_rectangle([x, 0, x + 15, 15], radius=3, fill=edge if checked else (255, 255, 255, 255), outline=edge)
    if checked:
        d.line([x + 3, 8, x + 6, 11, x + 12, 4], fill=(255, 255, 255, 255), width=2)
im.save(out("png", "demo_check.png"), optimize=True)

# Icon list: four coloured squares, one per item.
im = Image.new("RGBA", (4 * 16, 16), (0, 0, 0, 0))
d = ImageDraw.Draw(im)
for i, c in enumerate([(0xFF, 0x6B, 0x6B), (0x4E, 0xC9, 0x8F), (0xFF, 0xB3, 0x47), (0x7A, 0x6B, 0xFF)]):
    d.rounded_rectangle([i * 16 + 1, 1, i * 16 + 14, 14], radius=3, fill=c + (255,))
im.save(out("png", "demo_icons.png"), optimize=True)

# A 9-patch panel: 1-pixel border, 6-pixel rounded corners.
im = Image.new("RGBA", (24, 24), (0, 0, 0, 0))
d = ImageDraw.Draw(im)
d.rounded_rectangle([0, 0, 23, 23], radius=6, fill=(0xF7, 0xF9, 0xFC, 255), outline=(0xD0, 0xD7, 0xE2, 255))
im.save(out("png", "demo_frame.png"), optimize=True)

# Application icon in two sizes.
for s in (16, 32):
    im = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.ellipse([0, 0, s - 1, s - 1], fill=(0x2B, 0x7C, 0xFF, 255))
    d.rectangle([s // 4, s // 4, 3 * s // 4, 3 * s // 4], fill=(255, 255, 255, 255))
    im.save(out("icon", "demo_logo_%d.png" % s), optimize=True)

# Loading animation: a dot going round, 8 frames.
frames = []
for f in range(8):
    im = Image.new("RGB", (24, 24), (255, 255, 255))
    d = ImageDraw.Draw(im)
    for k in range(8):
        a = 2 * math.pi * k / 8
        x, y = 12 + 8 * math.cos(a), 12 + 8 * math.sin(a)
        d.ellipse([x - 2, y - 2, x + 2, y + 2], fill=(0x2B, 0x7C, 0xFF) if k == f else (0xCC, 0xDD, 0xFF))
    frames.append(im)
frames[0].save(out("gif", "demo_loading.gif"), save_all=True, append_images=frames[1:], duration=80, loop=0)
