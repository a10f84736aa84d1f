#!/usr/bin/env bash
# No window waits on a save that waits on the disk. The real program runs the save probe page
# (tests/e2e/save_probe) on a virtual display; its writes into the Save dialog's folder are held
# by a library of ours preloaded into it (held_writes.cpp: a write or flush there waits while a
# flag file exists), as a disk that stalls holds them. While a save is held so, the main window
# must answer _NET_WM_PING (99 in 100 within 100 ms, every one within a second) when
# 1. a chunk's write is held and main follows a link answered 204 (a load that starts and never
#    commits): the save ends after the held chunk (the next chunk is answered that the session is
#    no longer available) and its staging file and recovery record are gone;
# 2. a chunk's write is held and a consent window is closed: main's save goes on and is saved
#    byte for byte;
# 3. the finish's flush is held and main follows a link answered 204: the finish, which had the
#    session first, saves the file; a chunk after it is answered that the session is no longer
#    available; no staging file or record is left.
#   e2e_held_save_hooks.sh <save probe program> <window ping program> <held writes library>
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

unavailable="Original save session is no longer available."

# The loopback site answers the probe's link without a document.
start_save_probe_site no-content
start_held_program

consent_title="Connect your account"
consent_window() { { xdotool search --name "^${consent_title}\$" 2>/dev/null || true; } | head -n1; }
consent_open() { [ -n "$(consent_window)" ]; }
consent_gone() { [ -z "$(consent_window)" ]; }

# Asks the consent window to close as a window manager's close button does: a WM_DELETE_WINDOW
# message to its X window (the private display has no window manager, and the consent window no
# title-bar buttons of its own).
close_consent_window() {
  /usr/bin/python3 - "$(consent_window)" <<'EOF'
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.POINTER(Event)]
display = x11.XOpenDisplay(None)
if not display or not sys.argv[1]:
    sys.exit(1)
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.xclient.data[1] = 0  # CurrentTime
if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
    sys.exit(1)
x11.XFlush(display)
x11.XCloseDisplay(display)
EOF
}

# Pings the main window for 6 s while <command...> runs in the background, lets the held writes
# go after 3 s, and judges the pings.
pings_while() {  # <what> <command...>
  local what=$1
  shift
  "$ping_window" "$window" 6 20 >"$work/ping.txt" &
  local ping_pid=$!
  started+=("$ping_pid")
  sleep 0.5
  "$@" &
  local acting=$!
  started+=("$acting")
  sleep 3
  rm -f "$hold"
  wait "$ping_pid" || fail "the ping program failed"
  wait "$acting" || fail "$what: the action failed"
  judge_pings "$work/ping.txt" "$what" 100
}

# 1. A chunk held, main follows a link answered 204.
begin_held "Save original" "$dest/link.bin"
pings_while "while a chunk was held and main followed a 204 link" \
  press "Follow a link answered 204"
grep -q "GET /no-content" "$requests" || fail "main did not follow the 204 link"
expect_line "save 1:" "save 1: error: $unavailable"
[ ! -e "$dest/link.bin" ] || fail "the ended save left its file"
no_leftovers "after the 204 link"
echo "a chunk held and a 204 link: the save ended after the held chunk, its files are gone"

# 2. A chunk held, a consent window closed.
press "Open consent"
wait_until 60 consent_open || fail "no consent window within 60 s"
sleep 2
begin_held "Save original" "$dest/kept.bin"
pings_while "while a chunk was held and a consent window was closed" close_consent_window
wait_until 30 consent_gone || fail "the consent window was still open 30 s after its close button"
line=$(outcome "save 2:")
case "$line" in
  "save 2: saved $total bytes sha256 $expected_sha at "*" MB/s to $dest/kept.bin") ;;
  *) fail "the save beside the closed consent window did not finish as expected: $line" ;;
esac
[ "$(sha256sum "$dest/kept.bin" | cut -d' ' -f1)" = "$expected_sha" ] ||
  fail "the saved file's SHA-256 differs"
no_leftovers "after the consent window closed"
echo "a chunk held and a consent window closed: main's save finished, the file is exact"

# 3. The finish's flush held, main follows a link answered 204.
press "Save, finish later"
choose_in_dialog "$dest/finished.bin"
expect_line "later 1:" "later 1: written"
touch "$hold"
press "Finish the save"
sleep 1
pings_while "while the finish's flush was held and main followed a 204 link" \
  press "Follow a link answered 204"
line=$(outcome "later 1: saved")
[ "$line" = "later 1: saved $total bytes sha256 $expected_sha to $dest/finished.bin; later chunk: error: $unavailable" ] ||
  fail "the finish held beside the 204 link did not end as expected: $line"
[ "$(sha256sum "$dest/finished.bin" | cut -d' ' -f1)" = "$expected_sha" ] ||
  fail "the finished file's SHA-256 differs"
no_leftovers "after the held finish"
echo "the finish's flush held and a 204 link: the finish saved the file, the session ended"

expect_quit_on_sigterm "the run"
echo "e2e_held_save_hooks: all checks passed"
