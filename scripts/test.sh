#!/usr/bin/env bash
# Builds and runs every test twice: an optimised build, then a build with
# AddressSanitizer + UndefinedBehaviorSanitizer that halts on the first report.
# Then the tests of the threaded code (the grid solver, the cutter and the
# colour model's passes split between cores) once more under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

# The Python package through pip and through a wheel, each in a fresh
# virtual environment, against the tool just built.
version=$(sed -n 's/^project(mirtel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packaging/check_python_package.sh . "$version" build/release/app/mirtel

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRTEL_SANITIZE=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRTEL_THREAD_SANITIZE=ON \
  -DMIRTEL_PYTHON=OFF -DMIRTEL_GL=OFF
cmake --build build/tsan -j "$jobs" --target maxflow_test segmentation_test
TSAN_OPTIONS=halt_on_error=1 build/tsan/maxflow/maxflow_test \
  --gtest_filter='GridGraph*:-GridGraph.ClockWrapAtAnyTickFormsNoCycle'
TSAN_OPTIONS=halt_on_error=1 build/tsan/segmentation/segmentation_test \
  --gtest_filter='Cutter*:ColourCutter.SameMaskOnOneThreadOneCoreAndAll:ColourCutter.ListedFreePixelsSplitBetweenCoresGiveTheSameLabels:ColourCutter.FirstTalliesSplitBetweenCoresGiveTheSameCuts:GridEnergy*:MoveSeedHistograms*:SmallStart*:ColourCutter.SameMaskOnOneThreadOneCoreAndAllAfterAShrunkFirstCut'
