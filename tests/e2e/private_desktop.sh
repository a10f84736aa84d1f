# shellcheck shell=bash
# Sourced by the end-to-end scripts: a private desktop for the program under test, in a work
# directory removed on exit. Gives `work`, `started` (pids killed on exit), `xvfb_pid` (the
# display's server), `fail <text>` (prints the logs in the work directory and ends the script),
# `wait_until <seconds> <command...>` and `wait_for_end <seconds>` for the pid in `program_pid`,
# `hold_port_lock <name> <ports>` and `start_server <seconds> <command...>` for a test server on
# fixed loopback ports (`server_pid`),
# `judge_pings <file> <what> <fewest>` for the figures of tests/e2e/window_ping.cpp, and for a
# program whose page the accessibility probe in `a11y` reads, `press <button>`,
# `expect_running <what>` and `expect_end <what> <seconds>`; and exports DISPLAY,
# DBUS_SESSION_BUS_ADDRESS, HOME, the XDG folders and a UTF-8 locale.

work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    xdpyinfo >/dev/null 2>&1 && echo "(display $DISPLAY answers)" >&2 ||
      echo "(display $DISPLAY does not answer)" >&2
  fi
  for log in "$work"/*.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 40 "$log"; } >&2
  done
  exit 1
}

# Private user directories, exported before any server or daemon starts so that everything
# they start (the accessibility bus launcher that the session bus activates, its socket in
# XDG_RUNTIME_DIR, GTK's and WebKit's caches) belongs to this desktop alone. WebKit's own process
# sandbox cannot start as root, and the virtual display has no GPU. A UTF-8 locale for the
# program and the probes, whatever the machine has (C.UTF-8 is always there): window titles hold
# non-ASCII text, and xdotool matches them only in a UTF-8 locale. These settings are the
# test's, never the program's.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS LANGUAGE
export LC_ALL=C.UTF-8 LANG=C.UTF-8
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1

# Waits up to <seconds> for <command...> to succeed; returns 1 when it never did.
wait_until() {  # <seconds> <command...>
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# A display of our own. Xvfb picks a free number and writes it to the descriptor; two servers
# that pick at the same moment can take the same number, so the end-to-end scripts let one
# server at a time pick, holding a lock until its number is written. The server does not
# inherit the lock's descriptor (8>&-), so the lock ends when this script lets it go.
# -noreset: a server resets when its last client leaves (the check below is one) and refuses
# the next one while it does.
exec 8>"${TMPDIR:-/tmp}/yelt-e2e-display-pick.lock"
flock -w 120 8 ||
  fail "waited 120 s for the display lock, which an end-to-end script holds while its Xvfb picks a number"
exec 5>"$work/display"
Xvfb -displayfd 5 -noreset -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 8>&- &
xvfb_pid=$!
started+=("$xvfb_pid")
exec 5>&-
display_written() {
  [ -s "$work/display" ] && return 0
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended before it wrote its display number"
  return 1
}
wait_until 60 display_written || fail "Xvfb did not write its display number within 60 s"
exec 8>&-
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
wait_until 60 xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not answer on $DISPLAY within 60 s"

# A session bus of our own (it also carries the accessibility bus the checks read pages from).
dbus-daemon --session --fork --print-address=6 --print-pid=7 6>"$work/bus" 7>"$work/bus.pid"
started+=("$(cat "$work/bus.pid")")
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS

# Holds the lock <name> on descriptor 9 for as long as the script runs. A probe page names fixed
# loopback ports: within one ctest run the test's RESOURCE_LOCK keeps other users of them away,
# and this lock does the same for runs in other build folders.
hold_port_lock() {  # <name> <the ports, for the message>
  exec 9>"${TMPDIR:-/tmp}/yelt-e2e-$1.lock"
  flock -w 240 9 || fail "waited 240 s for $2, which another run holds"
}

# Starts a test server, which writes $work/server.ready once it listens (its output goes to
# $work/server.log), and waits up to <seconds> for it; a server that ends before it fails at once.
server_pid=
start_server() {  # <seconds> <command...>
  local seconds=$1
  shift
  "$@" >"$work/server.log" 2>&1 &
  server_pid=$!
  started+=("$server_pid")
  wait_until "$seconds" server_listens || fail "the test server did not listen within $seconds s"
}
server_listens() {
  [ -s "$work/server.ready" ] && return 0
  kill -0 "$server_pid" 2>/dev/null || fail "the test server ended before it listened (ports taken?)"
  return 1
}

program_pid=
# Waits for the program to end within <seconds>; sets `status` to its exit status, or to
# "running" when it is still running.
# shellcheck disable=SC2034  # `status` is read by the scripts that source this
status=
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
# shellcheck disable=SC2034
wait_for_end() {  # <seconds>
  status=running
  if wait_until "$1" program_ended; then
    status=0
    wait "$program_pid" || status=$?
  fi
  return 0
}

# Sends SIGTERM to the program and fails unless it ends with status 0 within 60 s.
expect_quit_on_sigterm() {  # <what>
  kill -TERM "$program_pid"
  wait_for_end 60
  [ "$status" != running ] || fail "$1: the program was still running 60 s after SIGTERM"
  [ "$status" = 0 ] || fail "$1: after SIGTERM the program ended with \"$status\", not 0"
}

# Judges what window_ping wrote to <file>: prints the figures, then fails when fewer than <fewest>
# pings were sent, when 1 in 100 took longer than 100 ms, or when any took longer than a second.
# A held window thread holds its pings for seconds, so the worst case catches it; one slow ping on
# a busy machine does not fail the run.
judge_pings() {  # <file> <what> <fewest>
  local pings p99 slowest
  read -r _ pings _ p99 _ _ slowest _ <"$1"
  echo "window pings $2: $pings, 99% within $p99 ms, slowest $slowest ms"
  [ "$pings" -ge "$3" ] || fail "only $pings pings $2: the window thread was held"
  [ "$p99" -le 100 ] || fail "1 in 100 pings $2 took longer than 100 ms ($p99 ms)"
  [ "$slowest" -le 1000 ] || fail "the window took $slowest ms to answer a ping $2"
}

press() {  # <button name>
  "${a11y[@]}" press "$1" 60 || fail "no button \"$1\" within 60 s"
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
