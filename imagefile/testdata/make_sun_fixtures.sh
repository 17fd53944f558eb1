#!/usr/bin/env bash
# Makes the Sun raster fixtures with independent programs (ImageMagick,
# netpbm). Each fixture x.ras has x.bmp, the picture as that same program
# reads the file, written as a 24-bit BMP.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/sun"
/usr/bin/python3 ../fixture_sources.py
imbmp() { convert "$1.ras" -type TrueColor BMP3:"$1.bmp"; }
nbbmp() { rasttopnm "$1.ras" 2>/dev/null | ppmtobmp -windows -bpp=24 2>/dev/null > "$1.bmp"; }
nb() { "$@" 2>/dev/null; }

# ImageMagick: 24 and 32 bits in the RGB-ordered type (3), 8 bits with an
# equal-RGB colour map (standard type).
# ImageMagick leaves its 24-bit rows unpadded, so the width gives an even row.
convert wide.ppm -crop 22x14+0+0 +repage im_rgb24.ras && imbmp im_rgb24
convert src.ppm -alpha set im_rgba32.ras && imbmp im_rgba32
convert src.ppm -colors 16 im_pal8.ras && imbmp im_pal8
# netpbm: byte-encoded (its default) and standard, 8 bits with a map and
# 24 bits; 1 bit without a map; grey without a map.
nb pnmtorast src.ppm > nb_rle8.ras && nbbmp nb_rle8
nb pnmtorast -standard src.ppm > nb_std8.ras && nbbmp nb_std8
nb pnmtorast -standard wide.ppm > nb_std24.ras && nbbmp nb_std24
nb pnmtorast few.ppm > nb_runs8.ras && nbbmp nb_runs8
ppmtopgm src.ppm | nb pgmtopbm | nb pnmtorast > nb_bw1.ras && nbbmp nb_bw1
rm -f src.ppm wide.ppm few.ppm ega.ppm
