#!/usr/bin/python3
"""Writes the source pictures the PCX, GIF, Sun, SGI, LED and TGA fixture
scripts start from into the current folder (removed again by the scripts).

src.ppm   13x7, many colours (odd width: padding and odd row sizes)
wide.ppm  23x14, more than 256 colours (stays true colour in netpbm)
few.ppm   17x9, four colours in blocks (long runs for the run-length coders)
ega.ppm   16x5, only colours of the standard 16-colour EGA palette, less its
          brown (entry 6), which netpbm's standard palette replaces by
          dark yellow
"""
from PIL import Image

EGA = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
       (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
       (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]


def picture(w, h, colour):
    im = Image.new('RGB', (w, h))
    for y in range(h):
        for x in range(w):
            im.putpixel((x, y), colour(x, y))
    return im


picture(13, 7, lambda x, y: ((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256,
                             (x * 91 + y * 7 + 13) % 256)).save('src.ppm')
picture(23, 14, lambda x, y: ((x * 11 + y * 3) % 256, (y * 19 + x) % 256,
                              (x * y * 7 + 128) % 256)).save('wide.ppm')
picture(17, 9, lambda x, y: [(255, 0, 0), (0, 128, 0), (128, 128, 255), (250, 250, 250)]
        [(x // 5 + y // 3) % 4]).save('few.ppm')
picture(16, 5, lambda x, y: [c for i, c in enumerate(EGA) if i != 6][(x + 3 * y) % 15]).save(
    'ega.ppm')
