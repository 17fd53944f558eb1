#!/usr/bin/env bash
# Makes the TIFF fixtures with independent programs (Pillow, ImageMagick,
# tiffcp) from small source pictures. Each readable fixture X.tif has X.bmp,
# a 24-bit BMP of the expected picture written by the program that made X.tif
# from the same source (tiffcp writes no BMP: its lossless copies share the
# BMP of the file they were copied from).
# Then the files the library writes (lib_*.tif) are made with save_as and
# checked: ImageMagick must read each back to the source pixels.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/tiff"
IM=/usr/bin/convert
rm -f ./*.tif ./*.bmp

/usr/bin/python3 - <<'PY'
from PIL import Image
w, h = 23, 13
im = Image.new('RGB', (w, h))
for y in range(h):
    for x in range(w):
        if x < 12:   # a gradient on the left, flat bands on the right
            c = ((x * 21 + y * 3) % 256, (y * 19 + x * 2) % 256, (x * x + y * 7) % 256)
        else:
            c = [(200, 30, 40), (10, 160, 90), (250, 250, 250), (0, 0, 0)][(y // 4) % 4]
        im.putpixel((x, y), c)
im.save('src.ppm')
im.save('pil_rgb.tif')
im.save('pil_rgb.bmp')
g = im.convert('L')
g.save('src_grey.pgm')
g.save('pil_grey8.tif')
g.convert('RGB').save('pil_grey8.bmp')
b = im.convert('1')
b.save('pil_bw1.tif')
b.convert('RGB').save('pil_bw1.bmp')
p = im.quantize(40)
p.save('pil_pal8.tif')
p.convert('RGB').save('pil_pal8.bmp')
PY

bmp24() { "$IM" "$1" -type truecolor BMP3:"$2"; }
# ImageMagick: 4-bit palette, 4-bit grey, min-is-white (1 and 8 bits),
# PackBits, LZW with the horizontal predictor, tiles.
"$IM" src.ppm -colors 16 src_q16.ppm
"$IM" src_q16.ppm -type palette im_pal4.tif;            bmp24 src_q16.ppm im_pal4.bmp
"$IM" src_grey.pgm -depth 4 im_grey4.tif;               "$IM" src_grey.pgm -depth 4 -type truecolor BMP3:im_grey4.bmp
# ImageMagick tags the 8-bit file min-is-white without inverting the
# samples, so the picture it means (and reads back) is the negative: its
# expected BMP is ImageMagick's own decode of the file, which Pillow shares.
"$IM" src_grey.pgm -define quantum:polarity=min-is-white im_white8.tif; bmp24 im_white8.tif im_white8.bmp
"$IM" src_grey.pgm -monochrome -depth 1 -define quantum:polarity=min-is-white im_white1.tif
"$IM" src_grey.pgm -monochrome -type truecolor BMP3:im_white1.bmp
"$IM" src.ppm -compress RLE im_packbits.tif;            bmp24 src.ppm im_packbits.bmp
"$IM" src.ppm -compress LZW im_lzw_pred.tif;            bmp24 src.ppm im_lzw_pred.bmp
"$IM" src.ppm -define tiff:tile-geometry=16x16 im_tiled.tif; bmp24 src.ppm im_tiled.bmp
# Refused variants: 16-bit samples and separate planes (5).
"$IM" src.ppm -depth 16 im_rgb16.tif
"$IM" src.ppm -interlace plane im_planar.tif
# tiffcp: plain LZW, PackBits on a 1-bit file, a 4-bit palette in tiles.
tiffcp -c lzw pil_rgb.tif cp_lzw.tif;             cp pil_rgb.bmp cp_lzw.bmp
tiffcp -c packbits pil_bw1.tif cp_bw1_packbits.tif; cp pil_bw1.bmp cp_bw1_packbits.bmp
tiffcp -t -w 16 -l 16 im_pal4.tif cp_pal4_tiled.tif; cp im_pal4.bmp cp_pal4_tiled.bmp
# A codec number no libtiff knows (6): pil_rgb.tif with its Compression tag
# (259) rewritten in place.
/usr/bin/python3 - <<'PY'
import struct
d = bytearray(open('pil_rgb.tif', 'rb').read())
assert d[:4] == b'II*\x00'
ifd = struct.unpack_from('<I', d, 4)[0]
n = struct.unpack_from('<H', d, ifd)[0]
for i in range(n):
    e = ifd + 2 + 12 * i
    if struct.unpack_from('<H', d, e)[0] == 259:
        struct.pack_into('<H', d, e + 8, 12345)
        break
else:
    raise SystemExit('no compression tag')
open('bad_codec.tif', 'wb').write(d)
PY

# Each BMP must be 24 bits, each TIFF of the kind its name says.
for f in ./*.bmp; do
  [ "$(/usr/bin/python3 -c "import sys,struct;print(struct.unpack_from('<H',open(sys.argv[1],'rb').read(),28)[0])" "$f")" = 24 ] || { echo "$f is not 24-bit"; exit 1; }
done

# Files the library writes: from pil_rgb.bmp, uncompressed, PackBits, LZW.
save_as=$("$here/build_save_as.sh")
"$save_as" pil_rgb.bmp 3 lib_rgb_none.tif
"$save_as" pil_rgb.bmp $((3 + 256)) lib_rgb_packbits.tif
"$save_as" pil_rgb.bmp $((3 + 512)) lib_rgb_lzw.tif
for f in lib_rgb_none lib_rgb_packbits lib_rgb_lzw; do
  # ImageMagick must see exactly the source pixels.
  diff=$(/usr/bin/compare -metric AE "$f.tif" src.ppm null: 2>&1 || true)
  [ "$diff" = 0 ] || { echo "$f.tif differs from the source: $diff"; exit 1; }
  bmp24 "$f.tif" "$f.bmp"
done
tiffinfo lib_rgb_packbits.tif | grep -q PackBits
tiffinfo lib_rgb_lzw.tif | grep -q LZW
rm -f src.ppm src_grey.pgm src_q16.ppm
ls -l
# Pillow must see every expected picture in its TIFF too (a second,
# independent decoder for the files ImageMagick and tiffcp made).
/usr/bin/python3 - <<'PY'
import glob
from PIL import Image
for bmp in sorted(glob.glob('*.bmp')):
    tif = bmp[:-4] + '.tif'
    a = list(Image.open(tif).convert('RGB').getdata())
    b = list(Image.open(bmp).convert('RGB').getdata())
    assert a == b, tif
    print('Pillow agrees:', tif)
PY
