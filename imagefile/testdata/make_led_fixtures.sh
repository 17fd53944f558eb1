#!/usr/bin/env bash
# Makes the LED text fixtures: no other program writes this format, so they
# are written here in its documented layout from Pillow-quantised pictures,
# each with x.bmp, the same picture written by Pillow as a 24-bit BMP.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/led"
/usr/bin/python3 ../fixture_sources.py
/usr/bin/python3 - <<'PY'
from PIL import Image

def led(name, im, colours, reorder=False):
    p = im.quantize(colours)
    w, h = p.size
    pal = p.getpalette()[:3 * colours]
    entries = ['%d = "%d %d %d"' % (i, pal[3 * i], pal[3 * i + 1], pal[3 * i + 2])
               for i in range(colours)]
    if reorder:  # entries name their index; their order does not matter
        entries.reverse()
    text = 'LEDImage = IMAGE[\n' + ',\n'.join(entries) + ']\n'
    text += '(%d,%d\n' % (w, h)
    px = p.load()
    for y in range(h):  # top row first
        text += ''.join(',%d' % px[x, y] for x in range(w)) + '\n'
    text += ')'
    open(name + '.led', 'w').write(text)
    p.convert('RGB').save(name + '.bmp')

led('pal16', Image.open('src.ppm'), 16)
led('pal4_reversed', Image.open('few.ppm'), 4, reorder=True)
led('pal200', Image.open('wide.ppm'), 200)
PY
rm -f src.ppm wide.ppm few.ppm ega.ppm
