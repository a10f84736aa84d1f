#!/usr/bin/env bash
# The quit as a real desktop brings it about, with the save probe page (which answers the quit
# request by putting down an export and then calling finish_quit) and an original save open:
# 1. a logout: SIGTERM to the program and all its WebKit processes in one call;
# 2. Ctrl-C in a terminal: SIGINT to the program's whole process group;
# 3. the page's web process killed, then SIGTERM to the program;
# 4. SIGTERM while the page listens without answering, then the page leaves for another;
# 5. the X server going away.
# Each time the program must end on its own (status 0 after a quit signal), and the open save's
# staging file and recovery record must be gone. Runs on a virtual display and a session bus of
# its own.
#   e2e_quit_on_desktop.sh <save probe program>
set -euo pipefail

program=$1
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"
# shellcheck source=save_probe.sh
source "$here/save_probe.sh"

flushed="$HOME/Downloads/Yelt exports/quit-flushed.txt"

# The signal masks of the quit signals (SIGHUP, SIGINT, SIGTERM) in /proc/<pid>/status.
quit_bits=$(((1 << 0) | (1 << 1) | (1 << 14)))

web_process() {  # the pid of the program's web process
  pgrep -P "$program_pid" -x WebKitWebProces | head -n1
}

# Starts the program, opens a save and writes part of it, so that a staging file and its record
# exist; checks that the web process catches the quit signals (its extension is loaded) without
# ignoring or blocking them.
start_with_open_save() {  # <file name> [command that starts the program]
  local name=$1 pid caught ignored blocked
  shift
  rm -f "$flushed"
  start_program "$@"
  press "Save part"
  choose_in_dialog "$dest/$name"
  outcome "part 1: wrote" >/dev/null
  [ -n "$(staging_files "$dest")" ] || fail "no staging file while the save is open"
  [ -n "$(ls -A "$recovery")" ] || fail "no recovery record while the save is open"
  pid=$(web_process)
  [ -n "$pid" ] || fail "the program has no web process: $(pgrep -a -P "$program_pid")"
  read -r caught ignored blocked < <(awk '$1 == "SigCgt:" {c = $2} $1 == "SigIgn:" {i = $2}
    $1 == "SigBlk:" {b = $2} END {print c, i, b}' "/proc/$pid/status")
  (((0x$caught & quit_bits) == quit_bits)) ||
    fail "the web process does not catch the quit signals (SigCgt $caught)"
  (((0x$ignored & quit_bits) == 0 && (0x$blocked & quit_bits) == 0)) ||
    fail "the web process ignores or blocks a quit signal (SigIgn $ignored, SigBlk $blocked)"
}

expect_save_cleaned_up() {  # <what>
  [ -z "$(staging_files "$dest")" ] || fail "$1: a staging file was left: $(staging_files "$dest")"
  [ -z "$(ls -A "$recovery")" ] || fail "$1: a recovery record was left: $(ls -A "$recovery")"
}

expect_clean_quit() {  # <what>
  wait_for_end 60
  [ "$status" != running ] || fail "$1: the program was still running 60 s later"
  [ "$status" = 0 ] || fail "$1: the program ended with \"$status\", not 0"
  expect_save_cleaned_up "$1"
}

# 1. A logout signals every process of the session at once. The web process lives on, so the
#    page answers the quit request: it puts down its export and finishes the quit.
start_with_open_save logout.bin
mapfile -t webkit < <(pgrep -P "$program_pid")
kill -TERM "$program_pid" "${webkit[@]}"
expect_clean_quit "SIGTERM to every process"
[ -f "$flushed" ] || fail "SIGTERM to every process: the page did not flush before the quit"
echo "SIGTERM to the program and its WebKit processes (${#webkit[@]}): the page flushed, status 0, the save cleaned up"

# 2. Ctrl-C in a terminal: SIGINT to the whole process group the program leads.
start_with_open_save interrupt.bin setsid
[ "$(ps -o pgid= -p "$program_pid" | tr -d ' ')" = "$program_pid" ] ||
  fail "the program does not lead its own process group"
kill -INT -- "-$program_pid"
expect_clean_quit "SIGINT to the process group"
[ -f "$flushed" ] || fail "SIGINT to the process group: the page did not flush before the quit"
echo "SIGINT to the process group: the page flushed, status 0, the save cleaned up"

# 3. The page's web process dies (a crash). A page that cannot answer is not waited for.
start_with_open_save crash.bin
crashed=$(web_process)
kill -KILL "$crashed"
web_process_gone() { ! kill -0 "$crashed" 2>/dev/null; }
wait_until 30 web_process_gone || fail "the web process was still there 30 s after SIGKILL"
sleep 0.5
kill -TERM "$program_pid"
expect_clean_quit "SIGTERM after the web process was killed"
echo "web process killed, then SIGTERM: status 0, the save cleaned up"

# 4. The page hears the quit request and holds it without answering, and the program waits for
#    it; then the page leaves for another page of the program, which never heard the request.
#    The page the quit waited for is gone: the quit goes ahead at once, without the flush.
start_with_open_save left.bin
press "Hold the quit"
outcome "quit: will hold" >/dev/null
kill -TERM "$program_pid"
outcome "quit: requested, held" >/dev/null
sleep 2
if program_ended; then
  wait_for_end 1
  fail "the quit did not wait for the page that heard it (status $status)"
fi
press "Leave the page"
wait_for_end 20
[ "$status" != running ] ||
  fail "the page left while the quit waited for it: the program was still running 20 s later"
[ "$status" = 0 ] || fail "the page left while the quit waited: the program ended with \"$status\", not 0"
expect_save_cleaned_up "the page left while the quit waited"
[ ! -f "$flushed" ] || fail "the page that held the quit flushed after all"
echo "SIGTERM held by the page, then the page left: status 0, the save cleaned up"

# 5. The X server goes away: the program cannot go on, but it settles the open save before it
#    ends (GDK's status for a lost display is 1).
start_with_open_save display.bin
kill -KILL "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
wait_for_end 60
[ "$status" != running ] || fail "the program was still running 60 s after its display went away"
expect_save_cleaned_up "display gone"
echo "display gone: the program ended (status $status), the save cleaned up"
echo "e2e_quit_on_desktop: all checks passed"
