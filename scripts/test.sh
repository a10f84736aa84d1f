#!/usr/bin/env bash
# Checks that the C++ files are formatted, builds Yelt and runs every test: the full suite in the
# Release build (the one a packager makes), after a check that every unit the build compiled
# with the precompiled header also compiles on its own includes, then the unit and integration
# tests again in a Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, then the
# fuzz targets, then each benchmark program briefly so that they keep working. Both builds treat
# warnings as errors. Prints how long each step took.
#
#   bash scripts/test.sh                 everything (what CI runs)
#   bash scripts/test.sh --jobs 2        at most 2 compilers and 2 tests at once (default: nproc)
#   bash scripts/test.sh --no-sanitize   without the sanitizer build and its tests
#   bash scripts/test.sh --no-fuzz       without the fuzz targets
#   bash scripts/test.sh --no-bench      without the benchmark programs' short runs
#
# For the edit-compile-test loop, scripts/check.sh is quicker: format, Release build, unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bash scripts/test.sh [--jobs N] [--no-sanitize] [--no-fuzz] [--no-bench]" >&2
  exit 2
}
jobs=$(nproc)
sanitize=1
fuzz=1
bench=1
while (($#)); do
  case $1 in
  --jobs | -j)
    (($# >= 2)) || usage
    jobs=$2
    shift 2
    ;;
  --jobs=*)
    jobs=${1#--jobs=}
    shift
    ;;
  --no-sanitize) sanitize=0; shift ;;
  --no-fuzz) fuzz=0; shift ;;
  --no-bench) bench=0; shift ;;
  *) usage ;;
  esac
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
timings=()
step_start=$SECONDS
running_step=
# Names the step that runs from now until step_done.
step() {
  running_step=$1
}
# Records the time since the previous step ended under the running step's name and the mark
# given.
step_done() {  # [mark]
  timings+=("$(printf '%5ds  %s' $((SECONDS - step_start)) "$running_step${1:+ $1}")")
  step_start=$SECONDS
  running_step=
}
# On any exit, a step still running is the one that failed: its time is in the table too.
print_timings() {
  if [ -n "$running_step" ]; then
    step_done "(failed)"
  fi
  echo "== time per step"
  printf '%s\n' "${timings[@]}"
  echo "$(printf '%5ds  total' "$SECONDS")"
}
trap print_timings EXIT

step bootstrap
bash scripts/bootstrap.sh
step_done

step "format check"
bash scripts/check_format.sh
step_done

step "Release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DYELT_WERROR=ON \
  -DYELT_BUILD_BENCH="$( ((bench)) && echo ON || echo OFF)"
cmake --build build -j "$jobs"
step_done
# The units the Release build compiled with the precompiled header, parsed again without it.
step "include check"
python3 scripts/check_includes.py build --jobs "$jobs"
step_done
step "Release tests"
ctest --test-dir build --output-on-failure -j "$jobs"
step_done

if ((sanitize)); then
  step "sanitizer build"
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYELT_SANITIZE=ON \
    -DYELT_WERROR=ON -DYELT_BUILD_BENCH=OFF -DYELT_BUILD_E2E=OFF
  cmake --build build-sanitize -j "$jobs"
  step_done
  step "sanitizer tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L 'unit|integration|crash'
  step_done
fi

if ((fuzz)); then
  step fuzz
  YELT_BUILD_JOBS=$jobs bash scripts/fuzz.sh
  step_done
fi

if ((bench)); then
  step benchmarks
  for program in build/bench/bench_*; do
    [ -x "$program" ] || continue
    echo "== $(basename "$program")"
    "$program" --benchmark_min_time=0.05
  done
  step_done
fi
