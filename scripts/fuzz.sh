#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) once with clang-14 in build-fuzz/ and runs every one of them
# under AddressSanitizer and UndefinedBehaviorSanitizer within one shared time budget. Fails
# when any target finds a crash, a leak, a hang (10 s for one input), a sanitizer report or a
# broken property; the input is then in build-fuzz/artifacts/<target>/.
#
#   bash scripts/fuzz.sh         fuzz every target
#   bash scripts/fuzz.sh merge   minimise the committed corpora in fuzz/corpus/ in place: every
#                                regression-* input stays; inputs named by libFuzzer (the SHA-1
#                                of their bytes) are learned ones and move to the build folder's
#                                corpus; of the named seeds only those stay that libFuzzer's
#                                -merge=1 needs to cover what they all cover. Commit the result.
#
#   YELT_FUZZ_SECONDS  the whole run's budget in seconds (default 240), shared out among the
#                      waves of targets that run at once. A longer run for a developer:
#                      YELT_FUZZ_SECONDS=3600 bash scripts/fuzz.sh
#   YELT_BUILD_JOBS    compilers run at once while building (default: the cores)
#   YELT_FUZZ_JOBS     targets run at once (default: half of YELT_BUILD_JOBS, 1 to 4)
#   YELT_FUZZ_ONLY     run only the targets whose names contain this text
#
# Each target starts from its seed corpus in fuzz/corpus/<name>/ (a few named inputs made from
# the test fixtures, with every input a finding left kept there as a regression-* case) and its
# dictionary in fuzz/dict/; what it learns goes to build-fuzz/corpus/<name>/, which later runs
# start from too. Learned inputs stay there: they are not committed.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-fuzz}
case $mode in
fuzz | merge) ;;
*)
  echo "usage: bash scripts/fuzz.sh [merge]" >&2
  exit 2
  ;;
esac

budget=${YELT_FUZZ_SECONDS:-240}
cores=${YELT_BUILD_JOBS:-$(nproc)}
jobs=${YELT_FUZZ_JOBS:-$(((cores / 2) < 1 ? 1 : ((cores / 2) > 4 ? 4 : cores / 2)))}
build=build-fuzz

# A build folder from the time the fuzz targets were a project of their own cannot be
# configured from the top of the tree: it is made again.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
# The program's own build with clang-14 and every source instrumented; only the fuzz targets and
# the libraries they link are built.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 -DYELT_BUILD_FUZZ=ON \
  -DYELT_WERROR=ON -DYELT_BUILD_TESTS=OFF -DYELT_BUILD_BENCH=OFF -DYELT_BUILD_E2E=OFF >/dev/null
cmake --build "$build" -j "$cores" --target yelt_fuzzers

# The targets that read JSON take inputs long enough to nest 150,000 levels deep, far beyond
# the depth the readers follow (a feed nested that deep once ended the program), and start from
# a seed nested that deep; the others keep short inputs.
deep_levels=150000
json_max_len=320000
json_targets=" payload oidc_answers broker_answers recovery_record sealed_workspace updater "
max_len_of() {
  if [[ $json_targets == *" $1 "* ]]; then echo "$json_max_len"; else echo 20000; fi
}
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# merge TARGET: the committed corpus of TARGET cut down to what -merge=1 keeps.
merge_target() {
  local name=$1
  local committed="fuzz/corpus/$name" kept="$build/merge/$name" learned="$build/corpus/$name"
  rm -rf "$kept"
  mkdir -p "$kept" "$learned" "$build/logs"
  local before
  before=$(find "$committed" -maxdepth 1 -type f | wc -l)
  find "$committed" -maxdepth 1 -type f -regextype egrep -regex '.*/[0-9a-f]{40}' \
    -exec mv -t "$learned" {} +
  # The regression inputs are the first corpus, so they stay whatever they cover.
  find "$committed" -maxdepth 1 -type f -name 'regression-*' -exec cp -t "$kept" {} +
  if ! "$build/${name}_fuzzer" -merge=1 -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len_of "$name")" "$kept" "$committed" >"$build/logs/$name-merge.log" 2>&1; then
    echo "!! $name: the merge failed, see $build/logs/$name-merge.log"
    return 1
  fi
  # libFuzzer names the inputs it keeps by the SHA-1 of their bytes; the committed names stay.
  local file digest after
  for file in "$committed"/*; do
    [[ $(basename "$file") == regression-* ]] && continue
    digest=$(sha1sum "$file" | cut -d' ' -f1)
    if [ -e "$kept/$digest" ]; then
      rm "$kept/$digest"
    else
      mv "$file" "$learned/"
    fi
  done
  after=$(find "$committed" -maxdepth 1 -type f | wc -l)
  echo "   $name: $after of $before inputs kept"
}

if [ "$mode" = merge ]; then
  failed=0
  for committed in fuzz/corpus/*/; do
    merge_target "$(basename "$committed")" || failed=1
  done
  exit "$failed"
fi

# The URL fuzzer's seeds are the inputs of the URL test data.
rm -rf "$build/seeds"
"$build/url_seed_corpus" tests/data/urltestdata.json "$build/seeds/url_roundtrip"

repeat() { printf "%${2}s" '' | tr ' ' "$1"; }
# deep_seed TARGET NAME BEFORE AFTER: BEFORE, the nested arrays, then AFTER (printf escapes).
deep_seed() {
  mkdir -p "$build/seeds/$1"
  { printf %b "$3"; repeat "[" "$deep_levels"; repeat "]" "$deep_levels"; printf %b "$4"; } \
    >"$build/seeds/$1/$2"
}
deep_seed payload deep-member '{"data":' '}'
deep_seed oidc_answers deep-token-answer '{"access_token":"a","expires_in":60,"x":' '}'
deep_seed broker_answers deep-grant '\x01{"x":' '}'
deep_seed recovery_record deep-record '{"version":1,"x":' '}'
deep_seed sealed_workspace deep-document '{"schemaVersion":1,"tenantId":"t","x":' '}'
deep_seed updater deep-feed '\x02{"version":"0.3.0","x":' ',"platforms":{}}'
# A broker answer reads at most 64 KiB: this one nests as deep as fits.
{ printf '\x00200\n\n{"x":'; repeat '[' 32000; repeat ']' 32000; printf '}'; } \
  >"$build/seeds/broker_answers/deep-answer"

targets=()
for program in "$build"/*_fuzzer; do
  name=$(basename "$program" _fuzzer)
  if [ -n "${YELT_FUZZ_ONLY:-}" ] && [[ $name != *"$YELT_FUZZ_ONLY"* ]]; then
    continue
  fi
  targets+=("$name")
done
count=${#targets[@]}
# Targets run in waves of `jobs`; every wave gets an equal share of the budget.
waves=$(((count + jobs - 1) / jobs))
per_target=$((budget / waves))
((per_target < 5)) && per_target=5
echo "== fuzzing ${count} targets, ${per_target}s each, ${jobs} at a time (about ${budget}s)"

# One target: its corpus, seeds and dictionary; the log goes to build-fuzz/logs/<name>.log.
run_target() {
  local name=$1
  local corpus="$build/corpus/$name" artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts" "$build/logs"
  local inputs=("$corpus")
  [ -d "fuzz/corpus/$name" ] && inputs+=("fuzz/corpus/$name")
  [ -d "$build/seeds/$name" ] && inputs+=("$build/seeds/$name")
  local options=(-max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_of "$name")"
    -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -f "fuzz/dict/$name.dict" ] && options+=(-dict="fuzz/dict/$name.dict")
  if "$build/${name}_fuzzer" "${options[@]}" "${inputs[@]}" >"$build/logs/$name.log" 2>&1; then
    echo "   $name: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$name.log" |
      grep -o '[0-9]*$') inputs, no finding"
  else
    echo "!! $name found a fault; its input is in $artifacts/, the report:"
    grep -v '^#\|INFO:\|NEW_FUNC' "$build/logs/$name.log" | tail -60
    return 1
  fi
}

failed=0
running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done

if ((failed)); then
  echo "fuzzing found faults"
  exit 1
fi
echo "fuzzing: ${count} targets, no finding"
