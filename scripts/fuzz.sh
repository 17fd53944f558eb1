#!/usr/bin/env bash
# Fuzzes the image-file readers: builds the libFuzzer target with clang, then
# runs it SECONDS per format, each format's seeds (fuzz/corpus/FORMAT) as a
# run of its own. New inputs stay in the build folder; crashes, leaks and
# time-outs are saved as fuzz/crashers/new-FORMAT-* to be renamed after
# what they show and replayed by imagefile_test.
#   scripts/fuzz.sh SECONDS [FORMAT...]     (default: every fuzz/corpus/*)
#   FUZZ_BUILD_DIR overrides the build folder (build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS [FORMAT...]" >&2
  exit 2
fi
seconds=$1
shift
build=${FUZZ_BUILD_DIR:-build/fuzz}

scripts/setup.sh clang
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMIRTEL_FUZZ=ON >/dev/null
cmake --build "$build" --target imagefile_fuzz -j 2
fuzzer=$root/$build/fuzz/imagefile_fuzz

formats=("$@")
if [ ${#formats[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do formats+=("$(basename "$d")"); done
fi

mkdir -p fuzz/crashers
status=0
for format in "${formats[@]}"; do
  seeds=fuzz/corpus/$format
  [ -d "$seeds" ] || { echo "no seeds in $seeds" >&2; exit 2; }
  work=$build/fuzz-work/$format
  mkdir -p "$work"
  echo "== $format: ${seconds}s from $(ls "$seeds" | wc -l) seeds"
  # -fork keeps going after a crash so one run can find several.
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
       UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       "$fuzzer" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 \
         -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
         -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
         -artifact_prefix="fuzz/crashers/new-$format-" >"$work.log" 2>&1; then
    status=1
  fi
  grep -E "^#[0-9]+: cov" "$work.log" | tail -1 || true
  grep -E "^==[0-9]+==ERROR|runtime error|Test unit written|CRASH|TIMEOUT|OOM" "$work.log" || true
done
ls fuzz/crashers/new-* 2>/dev/null && echo "new crashers above: rename them after what they show" || true
exit $status
