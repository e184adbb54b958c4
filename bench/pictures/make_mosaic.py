#!/usr/bin/python3
"""A large photograph for the target-size figures: 512 px tiles cut from the photographs of
the picture set (argv[1]) laid out 6 x 4 (3072 x 2048), written as a quality-92 JPEG and
as a PNG reference into argv[2]."""
import os
import sys

from PIL import Image

src, dst = sys.argv[1], sys.argv[2]
os.makedirs(dst, exist_ok=True)
tiles = []
for name in sorted(os.listdir(src)):
    if not (name.startswith("photo_") and name.endswith(".png")):
        continue
    im = Image.open(os.path.join(src, name)).convert("RGB")
    if im.width < 512 or im.height < 512:
        tiles.append(im.resize((512, 512), Image.LANCZOS))
        continue
    for x in range(0, im.width - 511, 512):
        for y in range(0, im.height - 511, 512):
            tiles.append(im.crop((x, y, x + 512, y + 512)))
cols, rows = 6, 4
big = Image.new("RGB", (512 * cols, 512 * rows))
for k in range(cols * rows):
    tile = tiles[k % len(tiles)]
    if k >= len(tiles):
        tile = tile.transpose(Image.FLIP_LEFT_RIGHT)
    big.paste(tile, ((k % cols) * 512, (k // cols) * 512))
big.save(os.path.join(dst, "mosaic.png"))
big.save(os.path.join(dst, "mosaic.jpg"), quality=92)
