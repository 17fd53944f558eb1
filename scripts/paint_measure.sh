#!/usr/bin/env bash
# mirtel-paint measured as a user meets it: a private Xvfb, input through
# xdotool, the window's title followed with xprop (it drops " - cutting" in the frame
# that shows the new outline, and names the brush as soon as a key changes
# it). On the benchmarks' generated photograph at 4096 x 4096 (16.7 MP):
#   - stroke end to the new outline on the screen, after each of 5 strokes,
#     and after 3 strokes each made while the cut of another runs;
#   - a key (`]`) answered while a cut runs, 5 times;
# then at 10000 x 10000 (100 MP): the window opens, a stroke is painted, the
# cut is shown and `w` writes the three files.
# With the argument 16, only the 16.7 MP part runs. With a picture file as
# the argument, the first part runs on that picture instead (a photograph
# cuts unlike the generated one), and the 100 MP part is left out.
# Times are from the end of the xdotool call that ends the input to the
# moment xprop reports the title that shows the answer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

. scripts/paint_session.sh

quietly scripts/setup.sh
# ccache only speeds the build up; setup does not install it.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
quietly cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRTEL_BENCH=ON \
  "${launcher[@]}"
quietly cmake --build build/release --target mirtel-paint write_photo -j 2
start_xvfb 1280x1024x24

now() { echo $(( ${EPOCHREALTIME/./} / 1000 )); }  # milliseconds
# The title as the window last set it: xprop reports each change as it
# comes, so waiting costs neither the window nor its cut any processor.
current=
title() { echo "$current"; }
next_title() {
  local line
  IFS= read -r -t 120 -u 4 line || {
    echo "timed out waiting for the title to change from: $current" >&2
    exit 1
  }
  line=${line#*= \"}
  current=${line%\"}
}
# Waits until the title matches (or, with !, stops matching) the pattern.
wait_title() {
  local negate=$1 pattern=$2
  for _ in $(seq 20000); do
    if [ "$negate" = "!" ]; then
      [[ "$current" =~ $pattern ]] || return 0
    else
      [[ "$current" =~ $pattern ]] && return 0
    fi
    next_title
  done
  echo "gave up waiting for the title to ${negate:+not }match $pattern: $current" >&2
  exit 1
}
# Object strokes across the middle, a background frame near the border.
seed() {
  drag 1 $(( w * 2 / 5 )) $(( h / 2 )) $(( w * 3 / 5 )) $(( h / 2 ))
  drag 1 $(( w / 2 )) $(( h * 2 / 5 )) $(( w / 2 )) $(( h * 3 / 5 ))
  drag 3 10 10 $(( w - 10 )) 10 $(( w - 10 )) $(( h - 10 )) 10 $(( h - 10 )) 10 10
}
open_paint() {  # image: opens it; sets window, and its size in w and h
  local start
  start=$(now)
  (cd "$work" && exec /usr/bin/time -f "%M" -o "$work/rss" \
    "$root/build/release/paint/mirtel-paint" "$1") &
  paint=$!
  find_window 300
  geometry=$(xdotool getwindowgeometry --shell "$window")
  w=$(echo "$geometry" | sed -n 's/^WIDTH=//p')
  h=$(echo "$geometry" | sed -n 's/^HEIGHT=//p')
  exec 4< <(stdbuf -oL xprop -spy -id "$window" _NET_WM_NAME)
  next_title
  echo "  window open after $(( $(now) - start )) ms"
}
quit_paint() {
  xdotool key q
  sleep 0.2
  xdotool key q 2>/dev/null || true
  wait "$paint" || true
  exec 4<&-
  paint=
  echo "  peak memory $(( $(cat "$work/rss") / 1024 )) MB"
}

photo=${1:-}
if [ -n "$photo" ] && [ "$photo" != 16 ]; then
  echo "$photo"
  ln -s "$(realpath "$photo")" "$work/photo16.${photo##*.}"
  open_paint "$work/photo16.${photo##*.}"
else
  echo "16.7 MP (4096 x 4096)"
  build/release/bench/write_photo 4096 "$work/photo16.bmp"
  open_paint "$work/photo16.bmp"
fi
echo "  window ${w}x${h}"
seed
start=$(now)
wait_title "" ' - cutting'
wait_title ! ' - cutting'
echo "  first cut on the screen after $(( $(now) - start )) ms: $(title)"
for i in 1 2 3 4 5; do
  # A background stroke in a corner.
  y=$(( h / 10 + i * 12 ))
  drag 3 30 "$y" $(( w / 6 )) "$y"
  start=$(now)
  wait_title "" ' - cutting'
  wait_title ! ' - cutting'
  echo "  stroke $i: new outline after $(( $(now) - start )) ms ($(title | sed 's/.*, cut /cut /'))"
done
for i in 1 2 3; do
  # A stroke 100 ms into the cut of another: the cut stops, and the next
  # one resumes from the flow it had pushed. A cut that ended before the
  # stroke did is said: the time is then no such stroke's.
  y=$(( h / 10 + 60 + i * 24 ))
  drag 3 30 "$y" $(( w / 6 )) "$y"
  wait_title "" ' - cutting'
  sleep 0.1
  # The titles shown meanwhile, so that the one read next is the answer's.
  while IFS= read -r -t 0.01 -u 4 line; do
    line=${line#*= \"}
    current=${line%\"}
  done
  ended=
  [[ "$(title)" =~ ' - cutting' ]] || ended=', the cut had ended'
  drag 3 30 $(( y + 12 )) $(( w / 6 )) $(( y + 12 ))
  start=$(now)
  wait_title ! ' - cutting'
  echo "  stroke during a cut $i: new outline after $(( $(now) - start )) ms ($(title | sed 's/.*, cut /cut /')$ended)"
done
for i in 1 2 3 4 5; do
  # `L` doubles lambda: a fresh cut of the whole picture.
  xdotool key L
  wait_title "" ' - cutting'
  brush=$(title | sed -n 's/.*brush \([0-9]*\).*/\1/p')
  xdotool key bracketright
  start=$(now)
  wait_title "" "brush $(( brush + 1 ))"
  answered=$(( $(now) - start ))
  during=no
  [[ "$(title)" =~ ' - cutting' ]] && during=yes
  echo "  key $i: answered after $answered ms, the cut still running: $during"
  wait_title ! ' - cutting'
done
quit_paint
rm -f "$work"/photo16.*
[ -n "$photo" ] && exit 0

echo "100 MP (10000 x 10000)"
build/release/bench/write_photo 10000 "$work/photo100.bmp"
open_paint "$work/photo100.bmp"
seed
start=$(now)
wait_title "" ' - cutting'
wait_title ! ' - cutting'
echo "  first cut on the screen after $(( $(now) - start )) ms: $(title)"
xdotool key w
for _ in $(seq 6000); do [ -e "$work/combphoto100_mask.bmp" ] && break; sleep 0.05; done
ls -l "$work" | grep -c '_mask.bmp\|_seeds.bmp' | sed 's/^/  files written: /'
quit_paint
