#!/usr/bin/env bash
# Makes docs/paint_screenshot.png, the picture in the README: mirtel-paint on
# a photograph, the coffee cup that scikit-image ships (CC0, Rachel
# Michetti; taken from Debian's python3-skimage package without installing
# it), in a private Xvfb: a rectangle around cup and saucer (outside it
# background, the colour model cuts), object strokes along the spoon and
# across the cup's inner wall, then one wheel step in at the cup's handle. Input goes in through xdotool, as in
# the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

. scripts/paint_session.sh

scripts/setup.sh x11-apps netpbm
quietly cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
quietly cmake --build build/release --target mirtel-paint -j 2

# The photograph: 600 x 400, as a BMP.
(cd "$work" && apt-get download python3-skimage >/dev/null 2>&1 && dpkg -x python3-skimage_*.deb deb)
pngtopnm "$(find "$work/deb" -name coffee.png | head -n 1)" | ppmtobmp >"$work/coffee.bmp" 2>/dev/null

start_xvfb 1024x768x24
(cd "$work" && exec "$root/build/release/paint/mirtel-paint" coffee.bmp) &
paint=$!
find_window 10

# Waits for the cut to be on the screen.
settle() {
  for _ in $(seq 20); do [[ "$(xdotool getwindowname "$window")" =~ ' - cutting' ]] && break; sleep 0.05; done
  for _ in $(seq 600); do [[ "$(xdotool getwindowname "$window")" =~ ' - cutting' ]] || break; sleep 0.1; done
}
# The window shows the photograph at 1:1.
xdotool key r
drag 1 62 8 300 200 492 396
settle
drag 1 365 300 360 270 385 240 410 80
settle
drag 1 215 75 260 50 330 50 380 80
settle
xdotool mousemove --window "$window" 250 280 click 4
sleep 1
xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >docs/paint_screenshot.png
echo "title: $(xdotool getwindowname "$window")"
xdotool key q key q
wait "$paint" || true
paint=
echo "wrote docs/paint_screenshot.png"
