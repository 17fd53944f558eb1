#!/usr/bin/env bash
# Makes the JPEG fixtures with independent programs (ImageMagick and Pillow)
# from one small source picture. JPEG is lossy, so each expected picture
# X.bmp (24-bit) is the decode of X.jpg by the program that wrote it; both
# decode through libjpeg-turbo with its default (islow, fancy upsampling)
# settings, as the library does.
# Then the file the library writes (lib_rgb_q100.jpg) is made with save_as;
# ImageMagick's decode of it becomes its BMP and must stay within a few
# levels of the source.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/jpeg"
IM=/usr/bin/convert
rm -f ./*.jpg ./*.bmp

/usr/bin/python3 - <<'PY'
from PIL import Image
w, h = 21, 19   # not a multiple of the 8- or 16-pixel block
im = Image.new('RGB', (w, h))
for y in range(h):
    for x in range(w):
        if x < 11:
            c = ((x * 23 + y * 5) % 256, (y * 13 + x * 3) % 256, 255 - x * 9)
        else:
            c = [(220, 20, 30), (20, 170, 60), (40, 40, 230)][(y // 5) % 3]
        im.putpixel((x, y), c)
im.save('src.ppm')
im.save('src.bmp')
# Pillow: 4:4:4 colour and grey baselines, decoded by Pillow.
im.save('pil_rgb444.jpg', quality=90, subsampling=0)
Image.open('pil_rgb444.jpg').convert('RGB').save('pil_rgb444.bmp')
im.convert('L').save('pil_grey.jpg', quality=85)
Image.open('pil_grey.jpg').convert('RGB').save('pil_grey.bmp')
PY

bmp24() { "$IM" "$1" -type truecolor BMP3:"$2"; }
# ImageMagick: 4:2:0 and 4:2:2 baselines, progressive, grey, restart markers.
"$IM" src.ppm -quality 80 im_rgb420.jpg;                            bmp24 im_rgb420.jpg im_rgb420.bmp
"$IM" src.ppm -quality 80 -sampling-factor 2x1 im_rgb422.jpg;       bmp24 im_rgb422.jpg im_rgb422.bmp
"$IM" src.ppm -quality 75 -interlace JPEG im_progressive.jpg;       bmp24 im_progressive.jpg im_progressive.bmp
"$IM" src.ppm -colorspace gray -quality 90 im_grey.jpg;             bmp24 im_grey.jpg im_grey.bmp
"$IM" src.ppm -quality 85 -define jpeg:restart-interval=1 im_restart.jpg; bmp24 im_restart.jpg im_restart.bmp
# Refused variant: CMYK (5).
"$IM" src.ppm -colorspace CMYK -quality 80 im_cmyk.jpg

for f in ./*.bmp; do
  [ "$(/usr/bin/python3 -c "import sys,struct;print(struct.unpack_from('<H',open(sys.argv[1],'rb').read(),28)[0])" "$f")" = 24 ] || { echo "$f is not 24-bit"; exit 1; }
done

# The library's own file: quality 100 from the source.
save_as=$("$here/build_save_as.sh")
"$save_as" src.bmp $((6 + 256)) lib_rgb_q100.jpg
bmp24 lib_rgb_q100.jpg lib_rgb_q100.bmp
/usr/bin/identify -format '%Q %[jpeg:sampling-factor]\n' lib_rgb_q100.jpg
# ImageMagick reads it back close to the source (lossy: peak error small).
peak=$(/usr/bin/compare -metric PAE lib_rgb_q100.bmp src.ppm null: 2>&1 | sed 's/ .*//' || true)
/usr/bin/python3 -c "import sys; v=float(sys.argv[1]); print('peak error', v, 'of 65535'); sys.exit(0 if v <= 65535*6/255 else 1)" "$peak"
mv src.bmp source.bmp
rm -f src.ppm
ls -l
