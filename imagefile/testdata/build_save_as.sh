#!/usr/bin/env bash
# Builds the save_as helper (save_as.cpp, target imagefile_save_as) for the
# fixture scripts that check what the library writes, and prints its path.
# MIRTEL_BUILD_DIR overrides the build folder (build/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/${MIRTEL_BUILD_DIR:-build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$build" --target imagefile_save_as -j 2 >&2
echo "$build/imagefile/imagefile_save_as"
