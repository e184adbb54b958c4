#!/usr/bin/python3
"""One 1200 ppi colour page: every resolution step of the PDF modes then downsamples it."""
import sys
from PIL import Image, ImageFilter

w, h = 4800, 6400
noise = Image.effect_noise((w // 8, h // 8), 90).resize((w, h), Image.BICUBIC)
grad = Image.linear_gradient("L").resize((w, h)).rotate(30)
b = Image.effect_mandelbrot((w, h), (-2, -1.5, 1, 1.5), 60)
im = Image.merge("RGB", (Image.blend(noise, grad, 0.5), grad, b)).filter(ImageFilter.GaussianBlur(1))
im = Image.blend(im, Image.effect_noise((w, h), 12).convert("RGB"), 0.15)
im.save(sys.argv[1], resolution=1200, quality=92)
