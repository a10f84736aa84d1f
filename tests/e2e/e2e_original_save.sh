#!/usr/bin/env bash
# Original saves the way a member makes them: a page of the program's own (tests/e2e/save_probe)
# calls the save commands through the real bridge, the real GTK Save dialog opens and is answered
# with the keyboard (xdotool) or its Cancel button (accessibility bus), and the file is checked
# on disk. Then a save is killed half-way and the program started again, whose start-up scan
# settles what it left. Runs on a virtual display and a session bus of its own.
#   e2e_original_save.sh <save probe program>
set -euo pipefail

program=$1
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"

# shellcheck source=save_probe.sh
source "$here/save_probe.sh"

# The pattern the page saves, made again here.
size=$((4 * 1024 * 1024 + 321))
expected_sha=$(pattern_sha "$size")

# 1. A whole save: the dialog takes a typed path, the chunks go through the bridge, the finish
#    proves length and SHA-256, and the file is on disk with nothing of the save left over.
start_program
press "Save original"
choose_in_dialog "$dest/original.bin"
line=$(outcome "save 1:")
case "$line" in
  "save 1: saved $size bytes sha256 $expected_sha at "*" MB/s to $dest/original.bin") ;;
  *) fail "the save did not finish as expected: $line" ;;
esac
[ "$(stat -c %s "$dest/original.bin")" = "$size" ] || fail "the saved file has the wrong length"
[ "$(sha256sum "$dest/original.bin" | cut -d' ' -f1)" = "$expected_sha" ] ||
  fail "the saved file's SHA-256 differs"
[ -z "$(staging_files "$dest")" ] || fail "a staging file was left: $(staging_files "$dest")"
[ -z "$(ls -A "$recovery")" ] || fail "a recovery record was left: $(ls -A "$recovery")"
rate=${line#* at }
echo "original save through the bridge: ${rate%% MB/s*} MB/s"
echo "whole save: $size bytes on disk with the announced SHA-256, nothing left over"

# 2. A name that exists is refused, and the file under it stays as it was.
printf 'someone else'"'"'s file' >"$dest/taken.bin"
press "Save original"
choose_in_dialog "$dest/taken.bin"
expect_line "save 2:" "save 2: error: ORIGINAL_SAVE_DESTINATION_EXISTS"
[ "$(cat "$dest/taken.bin")" = "someone else's file" ] || fail "the existing file was changed"
[ -z "$(staging_files "$dest")" ] || fail "a staging file was left after the refusal"
echo "existing name: refused, the file untouched"

# 3. Cancel in the dialog answers null, and the next save may begin at once.
press "Save original"
wait_for_dialog >/dev/null
press "Cancel"
expect_line "save 3:" "save 3: cancelled"
echo "cancel: answered null"

# 4. The large import shows the dialog and then refuses, writing nothing.
press "Import original"
choose_in_dialog "$dest/import.bin"
expect_line "import 1:" \
  "import 1: error: Large import original saving is not qualified on this desktop platform."
[ ! -e "$dest/import.bin" ] && [ -z "$(staging_files "$dest")" ] ||
  fail "the refused import left something in the destination"
echo "import: dialog shown, then refused"

# Begins a save of original <name>, lets the page write two chunks and kills the program; the
# staging file and its record stay behind.
kill_during_save() {  # <name>
  press "Save part"
  choose_in_dialog "$dest/$1"
  outcome "part 1: wrote" >/dev/null
  [ -n "$(staging_files "$dest")" ] || fail "no staging file while the save runs"
  [ -n "$(ls -A "$recovery")" ] || fail "no recovery record while the save runs"
  kill -KILL "$program_pid"
  wait_for_end 30
  [ "$status" != running ] || fail "the program did not end within 30 s of SIGKILL"
}

# 5. Killed half-way: the next start settles the leftover it can prove, silently, and saves can
#    begin again.
kill_during_save killed.bin
record=$(ls -A "$recovery")
start_program
[ -z "$(staging_files "$dest")" ] || fail "the start-up scan left the staging file"
[ ! -e "$recovery/$record" ] || fail "the start-up scan left the record"
[ ! -e "$dest/killed.bin" ] || fail "a killed save was completed"
sleep 1
if "${a11y[@]}" has-text "recovery:"; then
  fail "a settled leftover was reported: $(outcome "recovery:")"
fi
press "Save original"
wait_for_dialog >/dev/null
press "Cancel"
expect_line "save 1:" "save 1: cancelled"
echo "killed save: the next start removed its staging file and record, saves go on"

# 6. Killed half-way, and another file put under the staging name meanwhile: the next start
#    cannot prove it, keeps both, tells the page and refuses saves.
kill_during_save tampered.bin
staging=$(staging_files "$dest")
record=$(ls -A "$recovery")
mv "$dest/$staging" "$work/aside"
printf 'planted' >"$dest/$staging"
chmod 600 "$dest/$staging"
start_program
review="Original recovery needs review. Recovery record retained at $recovery/$record."
expect_line "recovery:" "recovery: [\"$review\"]"
[ "$(cat "$dest/$staging")" = "planted" ] || fail "the planted file was touched"
[ -e "$recovery/$record" ] || fail "the unproven record was removed"
press "Save original"
expect_line "save 1:" "save 1: error: $review"
[ -z "$(dialog_window)" ] || fail "a refused save showed the dialog"
echo "unprovable leftover: reported through yelt:original-save-recovery and kept"

expect_quit_on_sigterm "the last run"
echo "e2e_original_save: all checks passed"
