#!/usr/bin/env bash
# Builds Yelt and runs every test: the full suite in the Release build (the one a packager
# makes), then the unit and integration tests again in a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz targets, then each benchmark program briefly so that
# they keep working. Both builds treat warnings as errors. Prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
timings=()
step_start=$SECONDS
# Records the time since the previous step ended under the name given.
step_done() {
  timings+=("$(printf '%5ds  %s' $((SECONDS - step_start)) "$1")")
  step_start=$SECONDS
}
print_timings() {
  echo "== time per step"
  printf '%s\n' "${timings[@]}"
  echo "$(printf '%5ds  total' "$SECONDS")"
}
trap print_timings EXIT

bash scripts/bootstrap.sh
step_done bootstrap

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DYELT_WERROR=ON
cmake --build build -j "$jobs"
step_done "Release build"
ctest --test-dir build --output-on-failure -j "$jobs"
step_done "Release tests"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYELT_SANITIZE=ON \
  -DYELT_WERROR=ON -DYELT_BUILD_BENCH=OFF -DYELT_BUILD_E2E=OFF
cmake --build build-sanitize -j "$jobs"
step_done "sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L 'unit|integration'
step_done "sanitizer tests"

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
  step_done fuzz
fi

for bench in build/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.05
done
step_done benchmarks
