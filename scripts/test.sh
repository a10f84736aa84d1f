#!/usr/bin/env bash
# Builds Yelt and runs every test: the full suite in a normal build, then the unit and
# integration tests again in a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# then each benchmark program briefly so that they keep working.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYELT_SANITIZE=ON \
  -DYELT_BUILD_BENCH=OFF -DYELT_BUILD_E2E=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L 'unit|integration'

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi

for bench in build/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.05
done
