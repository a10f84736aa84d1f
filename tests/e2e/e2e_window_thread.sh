#!/usr/bin/env bash
# The window keeps answering while the commands wait on the disk and the keyring. The real
# program runs a probe page (tests/e2e/thread_probe) on a virtual display, with a session bus
# and a gnome-keyring of its own. Its writes into the downloads folder are held by a library of
# ours preloaded into it (held_writes.cpp: a write or flush there waits while a flag file exists),
# and the keyring is hung by stopping its process (SIGSTOP: there, but not answering). Meanwhile
# an export waits in its write, a purge waits for the workspace lock that saves hold while they
# wait for the keyring, and the main window must answer _NET_WM_PING (99 in 100 within 100 ms,
# every one within a second); an original save reaches its Save dialog within a few seconds, and
# once everything answers again its 20 MiB are on disk byte for byte.
#   e2e_window_thread.sh <thread probe program> <window ping program> <held writes library>
set -euo pipefail

program=$1
ping_window=$2
held_writes=$3
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"

probe_ready="thread probe ready"
# shellcheck source=save_probe.sh
source "$here/save_probe.sh"

size=$((20 * 1024 * 1024))
expected_sha=$(pattern_sha "$size")

# The keyring on this desktop's bus, unlocked with a throwaway password; it stays in the
# foreground so that its process is the one stopped and continued below.
printf %s throwaway-test-password |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
keyring_pid=$!
started+=("$keyring_pid")
keyring_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
wait_until 60 keyring_on_bus || fail "the keyring did not come on the session bus within 60 s"

downloads="$HOME/Downloads"
mkdir -p "$downloads"
hold="$work/hold-writes"
start_program env LD_PRELOAD="$held_writes" YELT_HELD_WRITES_UNDER="$downloads" \
  YELT_HELD_WRITES_WHILE="$hold"

has_line() { "${a11y[@]}" has-text "$1"; }

# The stalls: the keyring stops; the workspace saves wait for it (for the cache key, which no
# save of this run has read yet) holding the workspace lock; an export waits in its write; the
# purge waits behind it, then for the lock.
touch "$hold"
kill -STOP "$keyring_pid"
press "Save workspaces"
press "Export"
press "Purge"
window=$(xdotool search --onlyvisible --name '^Yelt$' | head -n1)
[ -n "$window" ] || fail "no window of the program"
"$ping_window" "$window" 6 20 >"$work/ping.txt" &
ping_pid=$!
started+=("$ping_pid")

# Half-way through the pings the writes go through: the export answers, the purge still waits.
sleep 3
has_line "export 1:" && fail "the export answered while its write was held"
rm -f "$hold"
expect_line "export 1:" "export 1: saved to $downloads/Yelt exports/held.bin"
wait "$ping_pid" || fail "the ping program failed"
has_line "purge 1:" && fail "the purge answered while the keyring was hung"
has_line "workspaces 1:" && fail "the workspace saves answered while the keyring was hung"
judge_pings "$work/ping.txt" "during the held write and the hung keyring" 100

# An original save while vault work waits: its dialog comes within a few seconds. A dialog that
# waited on the keyring would not come at all while the keyring is stopped; a busy machine may
# take a second or so to draw it.
press "Save original"
asked=$(date +%s%N)
wait_until 10 dialog_open || fail "the Save dialog did not open within 10 s with the keyring hung"
shown_ms=$((($(date +%s%N) - asked) / 1000000))
echo "the Save dialog opened ${shown_ms} ms after the press, with the keyring hung"
[ "$shown_ms" -le 5000 ] || fail "the Save dialog took ${shown_ms} ms with the keyring hung"
choose_in_dialog "$dest/original.bin"
has_line "purge 1:" && fail "the purge answered while the keyring was hung"

# The keyring answers again: everything that waited finishes. (A keyring stopped for longer than
# the bus's call timeout would have the saves answer that storage is unavailable.)
kill -CONT "$keyring_pid"
echo "the workspace saves answered: $(outcome "workspaces 1:")"
expect_line "purge 1:" "purge 1: done"
line=$(outcome "save 1:")
[ "$line" = "save 1: saved $size bytes sha256 $expected_sha to $dest/original.bin" ] ||
  fail "the original save did not finish as expected: $line"
[ "$(sha256sum "$dest/original.bin" | cut -d' ' -f1)" = "$expected_sha" ] ||
  fail "the saved file's SHA-256 differs"
[ "$(stat -c %s "$dest/original.bin")" = "$size" ] || fail "the saved file has the wrong length"
echo "after the stalls: the saves, the purge and the 20 MiB original answered; the file is exact"

expect_quit_on_sigterm "the run"
echo "e2e_window_thread: all checks passed"
