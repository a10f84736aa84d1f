#!/usr/bin/env bash
# A quit signal while the program is still starting, as a logout on a slow machine sends it:
# SIGTERM to the program and all its WebKit processes 1, 2, 4 and 8 s after the start. Whether
# the start page has subscribed to the quit request by then or not, the program must end on its
# own with status 0 within a few seconds, and its WebKit processes with it. Runs on a virtual
# display and a session bus of its own.
#   e2e_quit_at_start.sh <yelt>
set -euo pipefail

program=$1
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"

alive() {  # <pid>: running, not merely waiting to be reaped
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}

for delay in 1 2 4 8; do
  "$program" >"$work/start-$delay.log" 2>&1 &
  program_pid=$!
  started+=("$program_pid")
  sleep "$delay"
  alive "$program_pid" || fail "the program ended by itself within $delay s of its start"
  mapfile -t webkit < <(pgrep -P "$program_pid" || true)
  started+=("${webkit[@]}")
  kill -TERM "$program_pid" "${webkit[@]}" 2>/dev/null || true
  wait_for_end 10
  [ "$status" != running ] ||
    fail "SIGTERM $delay s after the start: the program was still running 10 s later"
  [ "$status" = 0 ] || fail "SIGTERM $delay s after the start: the program ended with \"$status\""
  for pid in "${webkit[@]}"; do
    for _ in $(seq 50); do
      alive "$pid" || break
      sleep 0.1
    done
    ! alive "$pid" || fail "SIGTERM $delay s after the start: WebKit process $pid outlived the program"
  done
  echo "SIGTERM $delay s after the start to the program and its ${#webkit[@]} WebKit processes: status 0"
done
echo "e2e_quit_at_start: all checks passed"
