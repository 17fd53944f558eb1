#!/usr/bin/env bash
# Makes the GIF fixtures with independent programs (ImageMagick, netpbm,
# Pillow). Each fixture x.gif has x.bmp, the picture as that same program
# reads the file (its first image), written as a 24-bit BMP.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/gif"
/usr/bin/python3 ../fixture_sources.py
imbmp() { convert "$1.gif[0]" -type TrueColor BMP3:"$1.bmp"; }

# ImageMagick: 16 colours (minimum code size 4), interlaced, two frames.
convert src.ppm -colors 16 im_16.gif && imbmp im_16
convert src.ppm -colors 16 -interlace GIF im_interlaced.gif && imbmp im_interlaced
convert src.ppm few.ppm -colors 16 im_two_frames.gif && imbmp im_two_frames
# Code sizes 2 and 7 are valid GIF but outside the formats this library reads.
convert src.ppm -colors 4 im_code2.gif
convert wide.ppm -colors 100 im_code7.gif
# netpbm: version 87a, 16 colours.
ppmquant 16 src.ppm 2>/dev/null | ppmtogif 2>/dev/null > nb_16.gif
giftopnm nb_16.gif 2>/dev/null | ppmtobmp -windows -bpp=24 2>/dev/null > nb_16.bmp
# Pillow: minimum code size 8, for a 256-colour and a two-colour picture.
/usr/bin/python3 - <<'PY'
from PIL import Image
src = Image.open('wide.ppm')
for name, im in (('pil_256', src.quantize(256)), ('pil_bw', Image.open('src.ppm').convert('1'))):
    im.save(name + '.gif')
    Image.open(name + '.gif').convert('RGB').save(name + '.bmp')
PY
# Two forms no program here writes, made from the files above; the
# expected picture is ImageMagick's reading of the result.
/usr/bin/python3 - <<'PY'
def parts(data):
    """Offsets of the first image descriptor and of its LZW code-size byte."""
    p = 13 + (3 * (2 << (data[10] & 7)) if data[10] & 0x80 else 0)
    while data[p] == 0x21:
        p += 2
        while data[p]:
            p += data[p] + 1
        p += 1
    assert data[p] == 0x2C
    return p

# Local colour table: the global table of im_16.gif moved into the image.
data = bytearray(open('im_16.gif', 'rb').read())
size = 3 * (2 << (data[10] & 7))
table = data[13:13 + size]
flags = data[10]
del data[13:13 + size]
data[10] = flags & 0x70
d = parts(data)
data[d + 9] = (data[d + 9] & 0x40) | 0x80 | (flags & 7)
data[d + 10:d + 10] = table
open('local_16.gif', 'wb').write(data)

# Minimum code size 1: a two-colour 9x5 picture, coded with a clear code
# before every pixel so that every code stays 2 bits wide.
w, h = 9, 5
pixels = [1 if (x * x + y) % 3 == 0 else 0 for y in range(h) for x in range(w)]
codes = []
for v in pixels:
    codes += [2, v]
codes.append(3)
bits = 0
acc = 0
out = bytearray()
for c in codes:
    acc |= c << bits
    bits += 2
    while bits >= 8:
        out.append(acc & 255)
        acc >>= 8
        bits -= 8
if bits:
    out.append(acc)
blocks = bytearray()
for i in range(0, len(out), 255):
    chunk = out[i:i + 255]
    blocks += bytes([len(chunk)]) + chunk
gif = bytearray(b'GIF87a') + bytes([w, 0, h, 0, 0x80, 0, 0])
gif += bytes([20, 40, 200, 250, 220, 30])
gif += bytes([0x2C, 0, 0, 0, 0, w, 0, h, 0, 0, 1]) + blocks + bytes([0, 0x3B])
open('code1.gif', 'wb').write(gif)
PY
imbmp local_16
imbmp code1
rm -f src.ppm wide.ppm few.ppm ega.ppm
