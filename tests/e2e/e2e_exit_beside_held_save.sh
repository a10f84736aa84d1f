#!/usr/bin/env bash
# The exit never holds the window while a save waits on the disk. The real program runs the save
# probe page (tests/e2e/save_probe) on a virtual display; its writes into the Save dialog's folder
# are held by a library of ours preloaded into it (held_writes.cpp: a write or flush there waits
# while a flag file exists), as a disk that stalls holds them. The test's loopback site answers
# the probe's link with a page, so main shows an outside page, which does not hear the quit
# request: a quit signal goes straight to the final exit. The main window is pinged
# (_NET_WM_PING) every 20 ms; until it goes, 99 in 100 pings must be answered within 100 ms and
# every one within a second, and the program must end with 0 only after the held write is let
# through, leaving no staging file or recovery record. The exits tried:
# 1. SIGTERM while a chunk's write is held and main shows the outside page; meanwhile a second
#    start of the program must not say that Yelt is not answering, and must end with 0;
# 2. SIGTERM while the finish's flush is held and main shows the outside page: the finish, which
#    had the session, still saves the file whole;
# 3. a quit that the page holds (it hears the request and does not answer), then the page leaves
#    for another of the program's pages while a chunk's write is held: the held exit goes ahead.
#   e2e_exit_beside_held_save.sh <save probe program> <window ping program> <held writes library>
set -euo pipefail

program=$1
ping_window=$2
held_writes=$3
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"
# shellcheck source=save_probe.sh
source "$here/save_probe.sh"
# shellcheck source=held_save.sh
source "$here/held_save.sh"

not_answering="is not answering"

# The loopback site answers the probe's link with a page of its own.
start_save_probe_site page
outside_text="an outside page"

window_shown() { xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; }
window_gone() { ! window_shown; }

# Main follows the probe's link and shows the outside page.
go_outside() {
  press "Follow a link answered 204"
  "${a11y[@]}" wait-text "$outside_text" 60 >/dev/null ||
    fail "main did not show the outside page within 60 s"
}

# A second start of the program while the first one exits: it must end with 0 within 20 s
# without saying that Yelt does not answer. Started in the background; judged by
# `judge_second_start` once the held write has been let through.
second_pid=
start_second() {
  "$program" >"$work/second-start.log" 2>&1 &
  second_pid=$!
  started+=("$second_pid")
}
judge_second_start() {
  local deadline=$((SECONDS + 20)) second_status=running
  while [ "$SECONDS" -lt "$deadline" ]; do
    if ! kill -0 "$second_pid" 2>/dev/null; then
      second_status=0
      wait "$second_pid" || second_status=$?
      break
    fi
    sleep 0.1
  done
  if grep -q "$not_answering" "$work/second-start.log"; then
    fail "a second start during the exit said: $(cat "$work/second-start.log")"
  fi
  [ "$second_status" = 0 ] ||
    fail "a second start during the exit ended with \"$second_status\", not 0"
  echo "a second start during the exit ended with 0 and did not call the program hung"
}

# Pings the main window while <exit action...> runs: pinging starts 5 s before it, the held
# write is let through <hold seconds> after it, and the pings stop when the window goes. The
# window must answer until it goes, go while the write is still held, and the program must end
# with 0 only after the write was let through.
exit_while_held() {  # <what> <hold seconds> <exit action...>
  local what=$1 held_for=$2
  shift 2
  "$ping_window" "$window" $((held_for + 15)) 20 >"$work/ping.txt" &
  local ping_pid=$!
  started+=("$ping_pid")
  sleep 5
  "$@"
  local gone_while_held=no
  if wait_until "$held_for" window_gone; then
    gone_while_held=yes
    # The window is gone, the write still held: the process waits for the held call.
    sleep 1
    expect_running "$what, with the write still held"
    if [ "${second_start:-}" = yes ]; then
      start_second
      sleep $((held_for > 8 ? held_for - 2 : 6))
    fi
  fi
  rm -f "$hold"
  wait "$ping_pid" || fail "the ping program failed"
  judge_pings "$work/ping.txt" "$what" 150
  [ "$gone_while_held" = yes ] ||
    fail "$what: the main window was still shown $held_for s after the exit, with the write held"
  expect_end "$what, after the write was let through" 60
  if [ "${second_start:-}" = yes ]; then
    judge_second_start
  fi
}

exit_by_sigterm() { kill -TERM "$program_pid"; }

# 1. A chunk held, main on the outside page, SIGTERM; a second start meanwhile.
start_held_program
begin_held "Save original" "$dest/chunk.bin"
go_outside
second_start=yes exit_while_held "SIGTERM with a chunk held beside an outside page" 12 \
  exit_by_sigterm
[ ! -e "$dest/chunk.bin" ] || fail "the abandoned save left its file"
no_leftovers "after the exit beside a held chunk"
echo "SIGTERM with a chunk held: the window answered until it went, the program ended with 0"

# 2. The finish's flush held, main on the outside page, SIGTERM.
start_held_program
press "Save, finish later"
choose_in_dialog "$dest/finished.bin"
expect_line "later 1:" "later 1: written"
touch "$hold"
press "Finish the save"
sleep 1
go_outside
exit_while_held "SIGTERM with the finish's flush held beside an outside page" 6 exit_by_sigterm
[ "$(sha256sum "$dest/finished.bin" | cut -d' ' -f1)" = "$expected_sha" ] ||
  fail "the finish held through the exit did not save the file whole"
no_leftovers "after the exit beside a held finish"
echo "SIGTERM with the finish's flush held: the window answered until it went, the file is whole"

# 3. A held quit, a chunk held, the page leaves.
start_held_program
press "Hold the quit"
expect_line "quit: will hold" "quit: will hold"
begin_held "Save original" "$dest/left.bin"
kill -TERM "$program_pid"
expect_line "quit: requested" "quit: requested, held"
leave_page() { press "Leave the page"; }
exit_while_held "a held quit whose page left with a chunk held" 6 leave_page
[ ! -e "$dest/left.bin" ] || fail "the abandoned save left its file"
no_leftovers "after the held quit whose page left"
echo "a held quit whose page left, a chunk held: the window answered until it went, status 0"

echo "e2e_exit_beside_held_save: all checks passed"
