#!/usr/bin/env bash
# Builds Yelt and starts it. Without a display it starts the program under a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
# The build of scripts/test.sh (Release, warnings as errors) in its folder: running one after
# the other rebuilds nothing.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DYELT_WERROR=ON
cmake --build build -j "$(nproc)" --target yelt
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Yelt under a virtual display (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ./build/yelt
fi
exec ./build/yelt
