#!/usr/bin/env bash
# Builds .save_as (save_as.cpp with the library's sources) for the fixture
# scripts that check what the library writes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
g++ -std=c++17 -O1 -I"$root" "$here/save_as.cpp" "$root"/imagefile/{imagefile,format,bmp,pcx,gif,tiff,sun,sgi,jpeg,led,tga}.cpp \
  -ltiff -ljpeg -o "$here/.save_as"
