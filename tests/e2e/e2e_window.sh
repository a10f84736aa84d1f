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

wait_for_window() {  # <title>
  for _ in $(seq 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q "\"$1\": ("; then
      return 0
    fi
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window appeared"
    sleep 0.1
  done
  fail "no window titled \"$1\" appeared"
}

# 1. The real program: the window appears, shows the start page and the version it asked the
#    shell for through the bridge; the quit signal ends it through the page's finish_quit.
start_program "$yelt" yelt
wait_for_window Yelt
shown=$("${a11y[@]}" wait-text "Yelt $version" 30) ||
  fail "the start page did not show \"Yelt $version\""
echo "start page shows: $shown"

import -window root "$work/screen.png"
colours=$(identify -format '%k' "$work/screen.png")
[ "$colours" -gt 16 ] || fail "the screen is blank ($colours colours)"
echo "screenshot: $colours colours"

kill -TERM "$program_pid"
wait_for_end 10
[ "$status" = 0 ] || fail "after SIGTERM and finish_quit the program ended with \"$status\", not 0"
echo "quit handshake: ended with 0"

# 2. The window's close button: the page takes the close request and destroys the window, and
#    with its last window gone the program ends.
start_program "$yelt" yelt-close
wait_for_window Yelt
"${a11y[@]}" wait-text "Yelt $version" 30 >/dev/null || fail "the start page did not start again"
"${a11y[@]}" press Close 10 || fail "no close button"
wait_for_end 10
[ "$status" = 0 ] || fail "after the close button the program ended with \"$status\", not 0"
echo "close request: ended with 0"

# 3. A page under the same policy: its module script runs, its inline script does not; its
#    https popup opens as a consent window; while it does not finish the quit, the quit signal
#    leaves the program running; once the main window is gone, the next one ends it.
start_program "$probe" probe
wait_for_window Yelt
"${a11y[@]}" wait-text "listening" 30 >/dev/null || fail "the probe page did not start listening"
if "${a11y[@]}" has-text "inline script ran"; then
  fail "the policy let an inline script run"
fi
"${a11y[@]}" has-text "module script ran" || fail "the probe's module script did not run"
echo "policy: module script ran, inline script blocked"
wait_for_window "Connect your account"
echo "new-window request: consent window opened"
kill -TERM "$program_pid"
"${a11y[@]}" wait-text "quit requested" 10 >/dev/null || fail "the page got no quit request"
sleep 2
kill -0 "$program_pid" 2>/dev/null || fail "the program ended although the page did not finish the quit"
echo "quit held back until the page finishes it"
"${a11y[@]}" press Close 10 || fail "no close button on the probe window"
for _ in $(seq 100); do
  "${a11y[@]}" has-text "module script ran" || break
  sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null || fail "the program ended with its consent window still open"
kill -TERM "$program_pid"
wait_for_end 10
[ "$status" = 0 ] || fail "SIGTERM without a main window ended the program with \"$status\", not 0"
echo "quit without a main window: ended with 0"

# 4. The sandbox edition does not hold the quit back.
start_program "$sandbox" sandbox
wait_for_window Yelt
kill -TERM "$program_pid"
wait_for_end 5
[ "$status" = 0 ] || fail "the sandbox edition did not end at once on SIGTERM (\"$status\")"
echo "sandbox edition: ended at once with 0"
