#!/usr/bin/env bash
# A begin-save of a page that main replaces never acts for the page after it. The real program
# runs the save probe page (tests/e2e/save_probe) on a virtual display; its writes into the Save
# dialog's folder are held by a library of ours preloaded into it (held_writes.cpp: a write or
# flush there waits while a flag file exists), as a disk that stalls holds them. A first save's
# chunk waits in its write, holding the save store; the page asks for a second save, whose begin
# waits for the store; then main loads a new page of the program's own. Once the write is let
# through:
# - no Save dialog opens for the begin of the page that is gone;
# - the first save's staging file and recovery record are gone, and the begin left none;
# - the new page's first save opens its dialog at once (it is not refused as a save already
#   open) and is saved byte for byte.
#   e2e_replaced_page_save.sh <save probe program> <held writes library>
set -euo pipefail

program=$1
held_writes=$2
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"
# shellcheck source=save_probe.sh
source "$here/save_probe.sh"
# shellcheck source=held_save.sh
source "$here/held_save.sh"

start_held_program

nothing_left() {
  [ -z "$(staging_files "$dest")" ] && [ -z "$(ls -A "$recovery")" ]
}

# The first save is staged and its first chunk waits in its write, the store locked meanwhile.
begin_held "Save original" "$dest/first.bin"

# The page asks for another save: its begin waits for the store behind the held write.
press "Save original"
sleep 1
# Main loads a new page of its own, which ends the old page's sessions.
press "Open the page again"
"${a11y[@]}" wait-text "save probe ready again" 120 >/dev/null ||
  fail "the new page did not say it was ready within 120 s"
dialog_closed || fail "a Save dialog opened before the held write was let through"

# The write goes through; the begin of the page that is gone then reaches the store.
rm -f "$hold"
deadline=$((SECONDS + 5))
while [ "$SECONDS" -lt "$deadline" ]; do
  if dialog_open; then
    fail "a Save dialog opened over the new page for the begin of the page it replaced"
  fi
  sleep 0.1
done
wait_until 30 nothing_left ||
  fail "a staging file or recovery record was left 30 s after the held write went through: $(staging_files "$dest") $(ls -A "$recovery")"
[ ! -e "$dest/first.bin" ] || fail "the save of the replaced page left its file"
echo "the replaced page's begin opened no dialog and left no staging file or record"

# The new page's first save begins at once.
press "Save original"
save_begun() { dialog_open || "${a11y[@]}" has-text "save 1:"; }
wait_until 10 save_begun || fail "the new page's save neither opened its dialog nor answered within 10 s"
if ! dialog_open; then
  fail "the new page's first save was refused: $(outcome "save 1:")"
fi
choose_in_dialog "$dest/new.bin"
line=$(outcome "save 1:")
case "$line" in
  "save 1: saved $total bytes sha256 $expected_sha at "*" MB/s to $dest/new.bin") ;;
  *) fail "the new page's save did not finish as expected: $line" ;;
esac
[ "$(sha256sum "$dest/new.bin" | cut -d' ' -f1)" = "$expected_sha" ] ||
  fail "the saved file's SHA-256 differs"
no_leftovers "the new page's save"
[ "$(find "$dest" -mindepth 1 -printf '%f\n')" = "new.bin" ] ||
  fail "the save folder holds more than the new page's file: $(ls -A "$dest")"
echo "the new page's first save began at once and saved the file exactly"

expect_quit_on_sigterm "the run"
echo "e2e_replaced_page_save: all checks passed"
