# shellcheck shell=bash
# Sourced after private_desktop.sh by the scripts that drive the return probe page
# (tests/e2e/return_probe) in the program `program`, with the accessibility probe in `a11y`:
# starting the program, reading its lines, and where the page's flush puts its export.

exports="$HOME/Downloads/Yelt exports"
runs=0
start_program() {  # [command that starts the program, such as an unshare wrapper]
  runs=$((runs + 1))
  "$@" "$program" >"$work/run-$runs.log" 2>&1 &
  program_pid=$!
  started+=("$program_pid")
  "${a11y[@]}" wait-text "return probe ready: navigate" 120 >/dev/null ||
    fail "the probe page did not say it was ready within 120 s (run $runs)"
}

expect_line() {  # <line prefix> [seconds]
  "${a11y[@]}" wait-text "$1" "${2:-60}" >/dev/null || fail "the page reported no \"$1\""
}

# The program ended with 0, and only after the page had heard <request> ("quit" or "close") and
# put down its flush, which it does two seconds after it heard it: a program that did not ask
# the page, or did not wait for it, ends without the flush.
expect_asked_and_flushed() {  # <request> <what>
  expect_end "$2" 60
  [ -f "$exports/flushed-$1.txt" ] ||
    fail "$2: the program ended without the page's flush (not asked, or not waited for)"
}
