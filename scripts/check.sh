#!/usr/bin/env bash
# The quick loop while editing: checks the formatting, builds the Release tree in build/ (the
# same one scripts/test.sh and scripts/run.sh use, so nothing is built twice) and runs the unit
# tests. The whole suite, the sanitizer build, fuzzing and benchmarks are scripts/test.sh's.
#
#   bash scripts/check.sh              all cores
#   bash scripts/check.sh --jobs 2     at most 2 compilers and 2 tests at once
#
# One test or one label by hand, once build/ is built:
#   ctest --test-dir build -R common_hex      the tests whose names match the expression
#   ctest --test-dir build -L integration    the tests of one label (unit, integration, e2e)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bash scripts/check.sh [--jobs N]" >&2
  exit 2
}
jobs=$(nproc)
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
  *) usage ;;
  esac
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage

bash scripts/check_format.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DYELT_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" -L unit
