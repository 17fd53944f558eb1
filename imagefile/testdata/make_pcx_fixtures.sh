#!/usr/bin/env bash
# Makes the PCX fixtures with independent programs (ImageMagick, netpbm,
# Pillow). Each fixture x.pcx has x.bmp, the picture as that same program
# reads the file, written as a 24-bit BMP.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/pcx"
/usr/bin/python3 ../fixture_sources.py
nb() { "$@" 2>/dev/null; }
nbbmp() { pcxtoppm "$1.pcx" 2>/dev/null | ppmtobmp -windows -bpp=24 2>/dev/null > "$1.bmp"; }
imbmp() { convert "$1.pcx" -type TrueColor BMP3:"$1.bmp"; }

# ImageMagick: 8 bits x 1 plane with the 256-colour table, 8 x 3 planes.
convert src.ppm -colors 16 im_pal8.pcx && imbmp im_pal8
convert src.ppm im_rgb24.pcx && imbmp im_rgb24
# netpbm: 1 x 1, 1 x 4 (planar), 4 x 1 (packed), 8 x 1, 8 x 3.
nb ppmquant 2 src.ppm | nb ppmtopcx > nb_1x1.pcx && nbbmp nb_1x1
nb ppmquant 16 src.ppm | nb ppmtopcx > nb_1x4.pcx && nbbmp nb_1x4
nb ppmquant 16 src.ppm | nb ppmtopcx -packed > nb_4x1.pcx && nbbmp nb_4x1
nb ppmtopcx src.ppm > nb_8x1.pcx && nbbmp nb_8x1
nb ppmtopcx -24bit few.ppm > nb_rgb24.pcx && nbbmp nb_rgb24
# Pillow: two-colour version 2 with an empty header table, 8-bit grey;
# both pad their plane lines to an even length.
/usr/bin/python3 - <<'PY'
from PIL import Image
src = Image.open('src.ppm')
for name, im in (('pil_bw1', src.convert('1')), ('pil_grey8', src.convert('L'))):
    im.save(name + '.pcx')
    Image.open(name + '.pcx').convert('RGB').save(name + '.bmp')
PY
# Version 3 carries no colour table: netpbm's 16-colour file in the standard
# palette, with its version byte set to 3 and its header table cleared. The
# expected picture is netpbm's reading of the file before the change.
nb ppmtopcx -stdpalette ega.ppm > nb_v3_ega.pcx
nbbmp nb_v3_ega
/usr/bin/python3 - <<'PY'
data = bytearray(open('nb_v3_ega.pcx', 'rb').read())
data[1] = 3
data[16:64] = bytes(48)
open('nb_v3_ega.pcx', 'wb').write(data)
PY
rm -f src.ppm wide.ppm few.ppm ega.ppm
