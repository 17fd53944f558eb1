#!/usr/bin/env bash
# Makes docs/paint_screenshot.png, the picture in the README: mirtel-paint on the
# bundled example in a private Xvfb, the window at three times the image's
# size, after an object stroke across the ball, a background frame and the
# cut that follows them. Input goes in through xdotool, as in the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh x11-apps netpbm
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target mirtel-paint -j 2 >/dev/null

work=$(mktemp -d)
xvfb=
paint=
cleanup() {
  [ -n "$paint" ] && kill "$paint" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it takes clients.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"

(cd "$work" && exec "$root/build/release/paint/mirtel-paint" "$root/examples/example.bmp") &
paint=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^mirtel-paint ' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no mirtel-paint window" >&2; exit 1; }
xdotool windowfocus --sync "$window" windowsize --sync "$window" 480 360

# Window pixels: three per image pixel.
drag() {  # button x0 y0 x1 y1 ...
  local button=$1 args=()
  shift
  args+=(mousemove --window "$window" "$1" "$2" mousedown "$button")
  shift 2
  while [ $# -gt 0 ]; do args+=(mousemove --window "$window" "$1" "$2"); shift 2; done
  xdotool "${args[@]}" mouseup "$button"
}
drag 1 180 180 240 186 300 180
drag 3 30 30 450 30 450 330 30 330 30 30
# Writing the files waits for the cut; the frame is drawn just before.
xdotool key w
for _ in $(seq 100); do [ -e "$work/combexample_mask.bmp" ] && break; sleep 0.1; done
sleep 0.5
xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >docs/paint_screenshot.png
echo "title: $(xdotool getwindowname "$window")"
xdotool key q
wait "$paint"
paint=
echo "wrote docs/paint_screenshot.png"
