#!/usr/bin/env bash
# Makes the SGI fixtures with independent programs (ImageMagick, netpbm).
# Each fixture x.sgi has x.bmp, the picture as that same program reads the
# file, written as a 24-bit BMP.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/sgi"
/usr/bin/python3 ../fixture_sources.py
imbmp() { convert "$1.sgi" -type TrueColor BMP3:"$1.bmp"; }
nbbmp() { sgitopnm "$1.sgi" 2>/dev/null | ppmtobmp -windows -bpp=24 2>/dev/null > "$1.bmp"; }
nb() { "$@" 2>/dev/null; }

# ImageMagick: three channels verbatim and run-length, four channels, grey.
convert src.ppm -compress None im_rgb.sgi && imbmp im_rgb
convert few.ppm -compress RLE im_rle.sgi && imbmp im_rle
convert src.ppm -alpha set -compress RLE im_rgba.sgi && imbmp im_rgba
convert src.ppm -colorspace Gray -compress None im_grey.sgi && imbmp im_grey
# netpbm: verbatim and run-length, colour and grey.
nb pnmtosgi -verbatim src.ppm > nb_rgb.sgi && nbbmp nb_rgb
nb pnmtosgi -rle wide.ppm > nb_rle.sgi && nbbmp nb_rle
ppmtopgm src.ppm | nb pnmtosgi -rle > nb_grey_rle.sgi && nbbmp nb_grey_rle
rm -f src.ppm wide.ppm few.ppm ega.ppm
