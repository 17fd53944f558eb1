#!/usr/bin/env bash
# Makes the fixtures that check the PCX, Sun raster, SGI and TGA writers.
# Usage: make_written_fixtures.sh
#
# Writes written_src.bmp (Pillow) into each format's folder, saves it with
# this library in every form the format writes, and keeps each file only
# after ImageMagick has read it back to exactly the source pixels. The
# tests then check that the library still writes those bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
save=$("$here/build_save_as.sh")

# 19x6: a gradient on the left, flat blocks on the right (runs for the
# coders), and the escape-prone values 0x80 and 0xC0-0xFF.
/usr/bin/python3 - "$work/written_src.bmp" <<'PY'
import sys
from PIL import Image
im = Image.new('RGB', (19, 6))
for y in range(6):
    for x in range(19):
        if x < 9:
            c = ((x * 29 + y * 41) % 256, (x * 13 + 0xC0) % 256, (y * 50 + x) % 256)
        else:
            c = [(0x80, 0x80, 0x80), (0xC5, 0x10, 0xFF), (0, 0, 0)][(x // 4 + y // 2) % 3]
        im.putpixel((x, y), c)
im.save(sys.argv[1])
PY

reference="$work/reference.ppm"
convert "$work/written_src.bmp" -depth 8 ppm:"$reference"
make() {  # folder, format value, file name [, reader other than ImageMagick]
  local out="$here/$1/$3"
  cp "$work/written_src.bmp" "$here/$1/written_src.bmp"
  "$save" "$here/$1/written_src.bmp" "$2" "$out"
  if [ $# -gt 3 ]; then
    "$4" "$out" 2>/dev/null > "$work/back.ppm"
  else
    convert "$out" -depth 8 ppm:"$work/back.ppm"
  fi
  if ! cmp -s "$work/back.ppm" "$reference"; then
    echo "${4:-ImageMagick} reads $out differently" >&2
    rm -f "$out"
    exit 1
  fi
  echo "checked $1/$3"
}
# Format values: index + compression request (256 or 512).
make pcx 1 written_raw.pcx
make pcx 257 written_rle.pcx
make sun 4 written.ras
# ImageMagick takes byte-encoded 24-bit pixels as red, green, blue, unlike
# the standard layout (blue, green, red) that netpbm and this library use.
make sun 260 written_rle.ras rasttopnm
make sgi 5 written.sgi
# ImageMagick 6.9.11 stores and reads TGA rows top first while its header
# says bottom first, so netpbm checks the TGA files.
make tga 8 written.tga tgatoppm
make tga 264 written_rle.tga tgatoppm
