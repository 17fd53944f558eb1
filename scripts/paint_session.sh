# Sourced by the scripts that drive mirtel-paint under a private X server:
# a work folder removed at exit (with the server and the painter), the
# server, and the painter's window once it shows.
work=$(mktemp -d)
xvfb=
paint=
cleanup() {
  [ -n "$paint" ] && kill "$paint" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# quietly COMMAND...: runs it with its output kept aside; if it fails, says
# what failed and shows the output's end on standard error, and exits.
quietly() {
  if ! "$@" >"$work/quietly.log" 2>&1; then
    echo "$(basename "$0"): failed: $*" >&2
    tail -n 40 "$work/quietly.log" >&2
    exit 1
  fi
}

# A script that stops on an unexpected failure says where.
set -E
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR

# start_xvfb WxHxD: Xvfb on a free display (it writes the number once it
# takes clients), and DISPLAY set to it.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$work/display")"
}

# find_window SECONDS: sets `window` to mirtel-paint's window once it
# shows, and gives it the focus; gives up after SECONDS.
find_window() {
  window=
  for _ in $(seq $(( $1 * 10 ))); do
    window=$(xdotool search --onlyvisible --name '^mirtel-paint ' 2>/dev/null | head -n 1) &&
      [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no mirtel-paint window" >&2; exit 1; }
  xdotool windowfocus --sync "$window"
}

# drag BUTTON X0 Y0 X1 Y1 ...: the button held along the points, in window
# coordinates.
drag() {  # button x0 y0 x1 y1 ...
  local button=$1 args=()
  shift
  args+=(mousemove --window "$window" "$1" "$2" mousedown "$button")
  shift 2
  while [ $# -gt 0 ]; do args+=(mousemove --window "$window" "$1" "$2"); shift 2; done
  xdotool "${args[@]}" mouseup "$button"
}
