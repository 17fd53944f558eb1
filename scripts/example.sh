#!/usr/bin/env bash
# Installs what is missing, builds mirtel and cuts the ball out of the
# bundled example. The results land in out/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target mirtel -j "$(nproc)"

mkdir -p out
cd out
../build/release/app/mirtel ../examples/example.bmp ../examples/example_seeds.bmp result.bmp
echo "mask:      out/result.bmp"
echo "composite: out/combresult.bmp"
