#!/usr/bin/env bash
# Makes the BMP fixtures with independent programs (Pillow and ImageMagick)
# from small source pictures; each fixture has a PPM of the expected picture
# written by the same program (PPM stores the top row first).
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PY'
from PIL import Image
w, h = 7, 5
im = Image.new('RGB', (w, h))
for y in range(h):
    for x in range(w):
        im.putpixel((x, y), ((x*37 + y*11) % 256, (x*5 + y*53) % 256, (x*91 + y*7 + 13) % 256))
im.save('pil_rgb24.bmp')
im.save('pil_rgb24.ppm')
g = Image.new('L', (w, h))
for y in range(h):
    for x in range(w):
        g.putpixel((x, y), (x*30 + y*17) % 256)
g.save('pil_grey8.bmp')
g.convert('RGB').save('pil_grey8.ppm')
b = Image.new('1', (11, 3))
for y in range(3):
    for x in range(11):
        b.putpixel((x, y), 255 if (x + y) % 3 == 0 else 0)
b.save('pil_bw1.bmp')
b.convert('RGB').save('pil_bw1.ppm')
p = im.quantize(colors=12)
p.save('pil_pal8.bmp')
p.convert('RGB').save('pil_pal8.ppm')
im.save('src.ppm')
a = im.convert('RGBA')
a.save('pil_rgba32.bmp')
im.save('pil_rgba32.ppm')
# Variants Pillow cannot write, derived from its files by rewriting fields:
# a top-down file (negative height, rows reversed) and a 16-bit file with
# the default 5-5-5 masks (compression 0).
import struct
d = bytearray(open('pil_rgb24.bmp', 'rb').read())
off = struct.unpack_from('<I', d, 10)[0]
row = ((24 * w + 31) // 32) * 4
rows = [d[off + k*row: off + (k+1)*row] for k in range(h)]
struct.pack_into('<i', d, 22, -h)
d[off:] = b''.join(reversed(rows))
open('topdown_rgb24.bmp', 'wb').write(d)
im.save('topdown_rgb24.ppm')
# A 9x6 picture of few colours, so RLE8 has runs.
r = Image.new('RGB', (9, 6))
for y in range(6):
    for x in range(9):
        r.putpixel((x, y), [(255, 0, 0), (0, 128, 0), (0, 0, 255), (250, 250, 250)][(x // 3 + y // 2) % 4])
r.save('runs.ppm')
PY
# ImageMagick variants of the same picture.
convert src.ppm -colors 12 -compress none -type palette BMP3:im_pal4.bmp
convert im_pal4.bmp -depth 8 im_pal4.ppm
convert runs.ppm -colors 4 -type palette -compress RLE BMP3:im_rle8.bmp
convert im_rle8.bmp -depth 8 im_rle8.ppm
# A 124-byte (version 5) header: not BMP to this library.
convert src.ppm -define bmp:subtype=RGB565 BMP:im_v5_header.bmp
convert src.ppm BMP2:im_os2_24.bmp
convert im_os2_24.bmp -depth 8 im_os2_24.ppm
convert src.ppm -colors 12 -type palette BMP2:im_os2_pal8.bmp
convert im_os2_pal8.bmp -depth 8 im_os2_pal8.ppm

# 16-bit files (ImageMagick writes broken bit-field files): packed here from
# the 24-bit picture, decoded by ImageMagick for the expected picture.
/usr/bin/python3 - <<'PY'
import struct
src = open('pil_rgb24.bmp', 'rb').read()
w, h = struct.unpack_from('<ii', src, 18)
off = struct.unpack_from('<I', src, 10)[0]
row24 = ((24 * w + 31) // 32) * 4
row16 = ((16 * w + 31) // 32) * 4
def pack(masks_after, compression, enc):
    px = bytearray()
    for k in range(h):
        r = bytearray()
        for x in range(w):
            b, g, rr = src[off + k*row24 + 3*x: off + k*row24 + 3*x + 3]
            r += struct.pack('<H', enc(rr, g, b))
        r += b'\0' * (row16 - len(r))
        px += r
    extra = struct.pack('<III', *masks_after) if masks_after else b''
    offset = 54 + len(extra)
    hdr = struct.pack('<2sIHHI', b'BM', offset + len(px), 0, 0, offset)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 16, compression, len(px), 0, 0, 0, 0)
    return hdr + info + extra + px
open('default555_rgb16.bmp', 'wb').write(pack(None, 0, lambda r, g, b: ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)))
open('fields565_rgb16.bmp', 'wb').write(pack((0xF800, 0x07E0, 0x001F), 3, lambda r, g, b: ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)))
PY
convert default555_rgb16.bmp -depth 8 default555_rgb16.ppm
convert fields565_rgb16.bmp -depth 8 fields565_rgb16.ppm

rm -f runs.ppm src.ppm
