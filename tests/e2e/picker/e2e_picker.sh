#!/usr/bin/env bash
# Runs the picker page checks in WebKitGTK on a virtual display of their own.
#   e2e_picker.sh <test program>
set -euo pipefail
program=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Private user directories; WebKit's own process sandbox cannot start as root, and the virtual
# display has no GPU. These settings are the test's, never the program's.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1

exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$program"
