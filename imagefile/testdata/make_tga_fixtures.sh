#!/usr/bin/env bash
# Makes the TGA fixtures with independent programs (Pillow, netpbm). Each
# fixture x.tga has x.bmp, the picture as that same program reads the file,
# written as a 24-bit BMP. ImageMagick 6.9.11 is not used: it stores rows
# top first while its header says bottom first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/tga"
/usr/bin/python3 ../fixture_sources.py
nbbmp() { tgatoppm "$1.tga" 2>/dev/null | ppmtobmp -windows -bpp=24 2>/dev/null > "$1.bmp"; }
nb() { "$@" 2>/dev/null; }

# netpbm: RGB run-length (type 10) and plain (2); mapped run-length (9)
# and plain (1) with 24-bit map entries; grey run-length (11) and plain (3).
# Its files carry an ID field.
nb pamtotga -rgb src.ppm > nb_rle24.tga && nbbmp nb_rle24
nb pamtotga -rgb -norle few.ppm > nb_rgb24.tga && nbbmp nb_rgb24
nb ppmquant 16 src.ppm | nb pamtotga -cmap > nb_pal_rle.tga && nbbmp nb_pal_rle
nb pamtotga -cmap -norle few.ppm > nb_pal.tga && nbbmp nb_pal
ppmtopgm src.ppm | nb pamtotga > nb_grey_rle.tga && nbbmp nb_grey_rle
ppmtopgm src.ppm | nb pamtotga -norle > nb_grey.tga && nbbmp nb_grey
# Pillow: bottom-up and top-down (descriptor 0x20) RGB, run-length RGB,
# 32-bit RGBA, mapped (type 1), grey (type 3).
/usr/bin/python3 - <<'PY'
from PIL import Image
src = Image.open('src.ppm')
few = Image.open('few.ppm')
def save(name, im, **options):
    im.save(name + '.tga', **options)
    Image.open(name + '.tga').convert('RGB').save(name + '.bmp')
save('pil_rgb24', src)
save('pil_top_rgb24', src, orientation=1)
save('pil_rle24', few, compression='tga_rle')
rgba = src.convert('RGBA')
rgba.putalpha(128)
save('pil_rgba32', rgba)
save('pil_pal8', src.quantize(16))
save('pil_grey8', src.convert('L'))
PY
# 16-bit pixels and 16-bit colour-map entries, which none of these programs
# write: built from few.ppm by this script in the published layout (5-5-5,
# blue in the low bits); the expected picture is Pillow's reading.
/usr/bin/python3 - <<'PY'
import struct
from PIL import Image
im = Image.open('wide.ppm')
w, h = im.size
px = im.load()
def pack(c):
    return (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3)
rows = b''.join(struct.pack('<H', pack(px[x, y])) for y in reversed(range(h)) for x in range(w))
open('rgb16.tga', 'wb').write(struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, w, h, 16, 0) + rows)
few = Image.open('few.ppm').convert('RGB')
colours = sorted(set(few.getdata()))
w, h = few.size
fp = few.load()
cmap = b''.join(struct.pack('<H', pack(c)) for c in colours)
# First entry index 3: indices 3..6 address the four colours.
pixels = bytes(3 + colours.index(fp[x, y]) for y in reversed(range(h)) for x in range(w))
open('map16.tga', 'wb').write(
    struct.pack('<BBBHHBHHHHBB', 0, 1, 1, 3, len(colours), 16, 0, 0, w, h, 8, 0) + cmap + pixels)
for name in ('rgb16', 'map16'):
    Image.open(name + '.tga').convert('RGB').save(name + '.bmp')
PY
rm -f src.ppm wide.ppm few.ppm ega.ppm
