# shellcheck shell=bash
# Sourced after private_desktop.sh by the scripts that drive the return probe page
# (tests/e2e/return_probe) in the program `program`, with the accessibility probe in `a11y`:
# starting the program, pressing the page's buttons, reading its lines, and where the page's
# flush puts its export.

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

press() {  # <button name>
  "${a11y[@]}" press "$1" 60 || fail "no button \"$1\" within 60 s"
}

expect_line() {  # <line prefix> [seconds]
  "${a11y[@]}" wait-text "$1" "${2:-60}" >/dev/null || fail "the page reported no \"$1\""
}

expect_running() {  # <what>
  program_ended && { wait_for_end 1; fail "$1: the program ended (status $status)"; }
  return 0
}

expect_end() {  # <what> <seconds>
  wait_for_end "$2"
  [ "$status" != running ] || fail "$1: the program was still running $2 s later"
  [ "$status" = 0 ] || fail "$1: the program ended with \"$status\", not 0"
}

# The page heard <request> ("quit" or "close") while the program kept running, and the program
# ended with 0 only once the page had put down its flush.
expect_asked_and_flushed() {  # <request> <what>
  local heard=0
  for _ in $(seq 300); do
    if "${a11y[@]}" has-text "$1 heard"; then
      heard=1
      break
    fi
    program_ended && break
    sleep 0.1
  done
  if [ "$heard" = 0 ]; then
    program_ended && { wait_for_end 1; fail "$2: the program ended (status $status) without asking the page"; }
    fail "$2: the page never heard the $1 request"
  fi
  expect_running "$2: while the page flushed"
  expect_end "$2: after the page finished the quit" 30
  [ -f "$exports/flushed-$1.txt" ] || fail "$2: the program ended before the page's flush"
}
