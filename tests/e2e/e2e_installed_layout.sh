#!/usr/bin/env bash
# The program as `cmake --install` lays it out, in a prefix of the test's own: the installed
# program finds its web process extension where the installation put it, so its web process
# catches the quit signals (a logout's SIGTERM leaves the page alive to answer the quit), and a
# SIGTERM to every process ends the program through the page with status 0. Without its
# extension the installed program does not start: it says where it looked and ends with a
# failure status. Runs on a virtual display and a session bus of its own.
#   e2e_installed_layout.sh <cmake> <build directory> <version>
set -euo pipefail

cmake=$1
build=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"

# The signal masks of the quit signals (SIGHUP, SIGINT, SIGTERM) in /proc/<pid>/status.
quit_bits=$(((1 << 0) | (1 << 1) | (1 << 14)))

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install into $prefix failed"
program="$prefix/bin/yelt"
[ -x "$program" ] || fail "the installation holds no program at $program"
module=$(find "$prefix" -name yelt-web-process-extension.so -type f | head -n1)
[ -n "$module" ] || fail "the installation holds no web process extension"
echo "installed: ${program#"$prefix"/} and ${module#"$prefix"/}"

"$program" >"$work/installed.log" 2>&1 &
program_pid=$!
started+=("$program_pid")
"${a11y[@]}" wait-text "Yelt $version" 30 >/dev/null ||
  fail "the installed program's start page did not show"
if grep -q "web process extension" "$work/installed.log"; then
  fail "the installed program did not find its web process extension"
fi

web=$(pgrep -P "$program_pid" -x WebKitWebProces | head -n1)
[ -n "$web" ] || fail "the installed program has no web process: $(pgrep -a -P "$program_pid")"
grep -qF "$module" "/proc/$web/maps" || fail "the web process did not load $module"
caught=$(awk '$1 == "SigCgt:" {print $2}' "/proc/$web/status")
(((0x$caught & quit_bits) == quit_bits)) ||
  fail "the web process does not catch the quit signals (SigCgt $caught)"
echo "the web process loaded the installed extension and catches the quit signals"

# A logout signals every process at once: the web process lives on, and its page answers the
# quit request.
mapfile -t webkit < <(pgrep -P "$program_pid")
kill -TERM "$web"
sleep 1
kill -0 "$web" 2>/dev/null || fail "the web process ended on SIGTERM"
kill -TERM "$program_pid" "${webkit[@]}" 2>/dev/null || true
wait_for_end 10
[ "$status" != running ] || fail "the installed program was still running 10 s after SIGTERM"
[ "$status" = 0 ] || fail "after SIGTERM the installed program ended with \"$status\", not 0"
echo "SIGTERM to the installed program and its WebKit processes: status 0"

# Without the extension, a quit signal to the session would end the page before it saved its
# work: the program does not start, and says why.
module_dir=$(dirname "$(realpath "$module")")
mv "$module" "$work/moved-away.so"
"$program" >"$work/missing.log" 2>&1 &
program_pid=$!
started+=("$program_pid")
wait_for_end 30
[ "$status" != running ] || fail "the program without its extension was still running after 30 s"
[ "$status" != 0 ] || fail "the program without its extension ended with status 0"
real_prefix=$(realpath "$prefix")
expected="error while building Yelt: the web process extension yelt-web-process-extension.so"
expected+=" is in neither $real_prefix/bin/yelt-web-extensions nor $module_dir"
expected+="; without it a quit signal sent to every process of the session would end a page"
expected+=" before it has saved its work"
grep -qxF "$expected" "$work/missing.log" ||
  fail "the program without its extension did not say why it ended: $(cat "$work/missing.log")"
echo "without its extension the installed program does not start (status $status) and says why"
echo "e2e_installed_layout: all checks passed"
