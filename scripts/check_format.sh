#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it (.clang-format at the
# top of the tree). `bash scripts/check_format.sh --fix` formats them in place instead.
# clang-format-14 exactly, as the fuzz build uses clang-14: another release formats some
# constructs differently, and the check would then fail on files nobody changed.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=clang-format-14
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "check_format: $clang_format is missing; bash scripts/bootstrap.sh installs it" >&2
  exit 1
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp' '*.ipp' '*.h' ':!fuzz/corpus/**')
if [ "${1:-}" = --fix ]; then
  "$clang_format" -i "${files[@]}"
  exit 0
fi
if ! "$clang_format" --dry-run -Werror "${files[@]}"; then
  echo "check_format: the files above are not formatted; run bash scripts/check_format.sh --fix" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
