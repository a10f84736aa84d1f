#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 in build-fuzz/ and runs the URL round-trip fuzzer
# for about a minute, seeded with the inputs of tests/data/urltestdata.json. Fails when the
# fuzzer finds a crash, a sanitizer report, a hang or a broken round trip.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${YELT_FUZZ_SECONDS:-60}
build=build-fuzz

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j 4

rm -rf "$build/seeds"
"$build/url_seed_corpus" tests/data/urltestdata.json "$build/seeds"
mkdir -p "$build/corpus" "$build/artifacts"

echo "== url_roundtrip_fuzzer for ${seconds}s"
"$build/url_roundtrip_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -dict=fuzz/url.dict -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus" "$build/seeds"
