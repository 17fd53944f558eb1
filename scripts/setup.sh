#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test mirtel, and
# any further Debian packages named as arguments (scripts/setup.sh clang).
# Idempotent; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  # tests and benchmarks
  googletest libgtest-dev libbenchmark-dev
  # image formats
  libtiff-dev libjpeg-dev libpng-dev zlib1g-dev
  # OpenGL helpers: headers and a software-rendered context under Xvfb
  libgl-dev libglu1-mesa-dev libgl1-mesa-dri libx11-dev libxfixes-dev xvfb xauth
  # the Python module and its tests
  pybind11-dev python3-dev python3-numpy python3-pytest
  # mirtel-paint: its window library, and real X input events for its tests
  libglfw3-dev xdotool
  # the X libraries GLFW opens at run time (dlopen), which neither the link
  # nor libglfw3's own dependencies bring: without libXcursor the brush
  # pointer silently falls back to the default arrow
  libxcursor1 libxrandr2 libxinerama1 libxi6 libxxf86vm1 libx11-xcb1 libxrender1
  # packaging: pip and wheels offline, mirtel.batch on Dask, the Debian
  # package's dependencies (dpkg-shlibdeps), the manual pages' check
  python3-venv python3-pip python3-setuptools python3-wheel python3-build python3-pybind11
  python3-distributed dpkg-dev file groff-base
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "no sudo here; install them as root with:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
