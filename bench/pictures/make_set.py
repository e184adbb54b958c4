#!/usr/bin/python3
"""Builds the benchmark's picture set: the photographs shipped in Debian's
python3-skimage package (data folder given as argv[1]) and screenshots drawn here.
Every picture is written as a camera-style JPEG (quality 92) and as a PNG."""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFont

src, dst = sys.argv[1], sys.argv[2]
os.makedirs(dst, exist_ok=True)

PHOTOS = ["astronaut.png", "brick.png", "camera.png", "chelsea.png", "coffee.png", "coins.png",
          "grass.png", "gravel.png", "hubble_deep_field.jpg", "ihc.png", "motorcycle_left.png",
          "motorcycle_right.png", "moon.png", "retina.jpg", "rocket.jpg", "clock_motion.png"]


def even(im):
    w, h = im.size
    return im.crop((0, 0, w - w % 2, h - h % 2))


def save(im, name):
    # Plain sRGB pixels: the SSIM tool ignores colour profiles.
    im = even(im.convert("RGB"))
    im.info.pop("icc_profile", None)
    im.save(os.path.join(dst, name + ".jpg"), quality=92)
    im.save(os.path.join(dst, name + ".png"), optimize=False)


for name in PHOTOS:
    path = os.path.join(src, name)
    if os.path.exists(path):
        save(Image.open(path), "photo_" + os.path.splitext(name)[0])

font_path = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
try:
    font = ImageFont.truetype(font_path, 15)
    big = ImageFont.truetype(font_path, 22)
except OSError:
    font = big = ImageFont.load_default()

words = ("file size quality export picture compress folder output 图片 压缩 文件 设置 开始 "
         "settings batch video audio document result success failed cancel").split()
rnd = random.Random(11)
for n in range(8):
    w, h = (1280, 800) if n % 2 == 0 else (1024, 768)
    im = Image.new("RGB", (w, h), (246, 247, 250) if n % 3 else (32, 34, 40))
    d = ImageDraw.Draw(im)
    dark = n % 3 == 0
    fg = (220, 220, 225) if dark else (30, 30, 35)
    d.rectangle((0, 0, w, 48), fill=(45, 110, 230))
    d.text((16, 10), "Lumapack  " + " ".join(rnd.sample(words, 3)), font=big, fill=(255, 255, 255))
    d.rectangle((0, 48, 220, h), fill=(40, 43, 50) if dark else (232, 235, 240))
    for i in range(12):
        d.text((20, 70 + i * 32), rnd.choice(words).title(), font=font, fill=fg)
    for row in range(18):
        y = 70 + row * 36
        d.rectangle((240, y, w - 20, y + 30), outline=(200, 200, 205), fill=(255, 255, 255) if not dark else (50, 53, 60))
        d.text((250, y + 6), " ".join(rnd.choice(words) for _ in range(6)), font=font, fill=fg)
        d.rectangle((w - 220, y + 8, w - 220 + rnd.randint(20, 180), y + 22), fill=(80, 180, 100))
    # A photo pasted into the window, as screenshots often have.
    photos = [p for p in os.listdir(dst) if p.startswith("photo_") and p.endswith(".png")]
    if photos:
        ph = Image.open(os.path.join(dst, sorted(photos)[n % len(photos)])).convert("RGB")
        ph.thumbnail((360, 240))
        im.paste(ph, (w - 400, h - 280))
    save(im, "shot_%d" % n)

for name in ("page.png", "text.png"):
    path = os.path.join(src, name)
    if os.path.exists(path):
        save(Image.open(path), "shot_" + os.path.splitext(name)[0])
