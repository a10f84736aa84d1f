#!/usr/bin/env bash
# An exit that goes ahead ends an open Save dialog as a cancel, and the program ends: it does not
# wait for the member to answer the dialog. With the return probe page (tests/e2e/return_probe)
# and its Save dialog open:
# 1. SIGTERM: the page hears the quit request, flushes and finishes the quit;
# 2. the page destroys the main window, its only window.
# Each time the program must end with 0 within a few seconds, the dialog unanswered.
# Runs on a virtual display and a session bus of its own.
#   e2e_exit_ends_dialog.sh <return probe program>
set -euo pipefail

program=$1
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"
# shellcheck source=return_probe.sh
source "$here/return_probe.sh"

dialog_title="Save original — choose a new filename"
dialog_window() {
  { xdotool search --name "^${dialog_title}\$" 2>/dev/null || true; } | head -n1
}
dialog_open() { [ -n "$(dialog_window)" ]; }

open_dialog() {
  press "Begin save"
  expect_line "save asked"
  wait_until 60 dialog_open || fail "the Save dialog did not open within 60 s"
  sleep 0.5
}

# 1. SIGTERM with the dialog open: the page is asked and flushes, and its finish ends the dialog.
start_program
open_dialog
kill -TERM "$program_pid"
expect_asked_and_flushed quit "SIGTERM with the Save dialog open"
echo "SIGTERM with the Save dialog open: the page flushed, the dialog ended, status 0"

# 2. Main destroyed with the dialog open: the last window is gone, and so is the dialog.
start_program
open_dialog
press "Destroy main"
expect_end "main destroyed with the Save dialog open" 20
echo "main destroyed with the Save dialog open: the dialog ended, status 0"
echo "e2e_exit_ends_dialog: all checks passed"
