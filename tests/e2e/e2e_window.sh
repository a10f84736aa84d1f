#!/usr/bin/env bash
# Drives the real program on a virtual display of its own, with private XDG directories and a
# private session bus (which also carries the accessibility bus the checks read the page from).
#   e2e_window.sh <yelt> <sandbox edition> <policy probe> <version>
set -euo pipefail

yelt=$1
sandbox=$2
probe=$3
version=$4
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"

program_pid=
start_program() {  # <executable> <log name>
  "$1" >"$work/$2.log" 2>&1 &
  program_pid=$!
  started+=("$program_pid")
}

window_titled() {  # <title>
  xwininfo -root -tree 2>/dev/null | grep -q "\"$1\": (" && return 0
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window appeared"
  return 1
}
wait_for_window() {  # <title>
  wait_until 60 window_titled "$1" || fail "no window titled \"$1\" appeared within 60 s"
}

# 1. The real program: the window appears, shows the start page and the version it asked the
#    shell for through the bridge; the quit signal ends it through the page's finish_quit.
start_program "$yelt" yelt
wait_for_window Yelt
shown=$("${a11y[@]}" wait-text "Yelt $version" 60) ||
  fail "the start page did not show \"Yelt $version\" within 60 s"
echo "start page shows: $shown"

import -window root "$work/screen.png"
colours=$(identify -format '%k' "$work/screen.png")
[ "$colours" -gt 16 ] || fail "the screen is blank ($colours colours)"
echo "screenshot: $colours colours"

expect_quit_on_sigterm "SIGTERM and finish_quit"
echo "quit handshake: ended with 0"

# 2. The window's close button: the page takes the close request and destroys the window, and
#    with its last window gone the program ends.
start_program "$yelt" yelt-close
wait_for_window Yelt
"${a11y[@]}" wait-text "Yelt $version" 60 >/dev/null ||
  fail "the start page did not start again within 60 s"
"${a11y[@]}" press Close 60 || fail "no close button within 60 s"
wait_for_end 60
[ "$status" != running ] || fail "the program was still running 60 s after the close button"
[ "$status" = 0 ] || fail "after the close button the program ended with \"$status\", not 0"
echo "close request: ended with 0"

# 3. A page under the same policy: its module script runs, its inline script does not; its
#    https popup opens as a consent window; while it does not finish the quit, the quit signal
#    leaves the program running; once the main window is closed, the consent window closes with
#    it and the program ends.
start_program "$probe" probe
wait_for_window Yelt
"${a11y[@]}" wait-text "listening" 60 >/dev/null ||
  fail "the probe page did not start listening within 60 s"
if "${a11y[@]}" has-text "inline script ran"; then
  fail "the policy let an inline script run"
fi
"${a11y[@]}" has-text "module script ran" || fail "the probe's module script did not run"
echo "policy: module script ran, inline script blocked"
wait_for_window "Connect your account"
echo "new-window request: consent window opened"
kill -TERM "$program_pid"
"${a11y[@]}" wait-text "quit requested" 60 >/dev/null ||
  fail "the page got no quit request within 60 s"
sleep 2
kill -0 "$program_pid" 2>/dev/null || fail "the program ended although the page did not finish the quit"
echo "quit held back until the page finishes it"
"${a11y[@]}" press Close 60 || fail "no close button on the probe window within 60 s"
probe_page_gone() { ! "${a11y[@]}" has-text "module script ran"; }
wait_until 60 probe_page_gone || fail "the probe window was still there 60 s after its close button"
wait_for_end 10
[ "$status" != running ] ||
  fail "the program was still running 10 s after its main window closed beside a consent window"
[ "$status" = 0 ] || fail "main closed beside a consent window: the program ended with \"$status\", not 0"
echo "main window closed beside a consent window: ended with 0"

# 4. The sandbox edition does not hold the quit back.
start_program "$sandbox" sandbox
wait_for_window Yelt
expect_quit_on_sigterm "the sandbox edition on SIGTERM"
echo "sandbox edition: ended at once with 0"
