# shellcheck shell=bash
# Sourced by the end-to-end scripts: a private desktop for the program under test, in a work
# directory removed on exit. Gives `work`, `started` (pids killed on exit), `xvfb_pid` (the
# display's server), `fail <text>` (prints the logs in the work directory and ends the script)
# and `wait_for_end <seconds>` for the pid in `program_pid`, and exports DISPLAY,
# DBUS_SESSION_BUS_ADDRESS, HOME and the XDG folders.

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

# A display of our own. Xvfb picks a free number and writes it to the descriptor; two servers
# that pick at the same moment can take the same number, so the end-to-end scripts start their
# servers one at a time, holding a lock until this one answers. -noreset: a server resets when
# its last client leaves (the check below is one) and refuses the next one while it does.
exec 8>"${TMPDIR:-/tmp}/yelt-e2e-xvfb.lock"
flock -w 120 8 || fail "another end-to-end script held the display lock for two minutes"
exec 5>"$work/display"
Xvfb -displayfd 5 -noreset -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
started+=("$xvfb_pid")
exec 5>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb does not answer on $DISPLAY"
exec 8>&-

# A session bus of our own (it also carries the accessibility bus the checks read pages from).
dbus-daemon --session --fork --print-address=6 --print-pid=7 6>"$work/bus" 7>"$work/bus.pid"
started+=("$(cat "$work/bus.pid")")
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS

# Private user directories; WebKit's own process sandbox cannot start as root, and the virtual
# display has no GPU. These settings are the test's, never the program's.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1

program_pid=
# Waits for the program to end within <seconds>; sets `status` to its exit status, or to
# "running" when it is still running.
# shellcheck disable=SC2034  # `status` is read by the scripts that source this
status=
# shellcheck disable=SC2034
wait_for_end() {  # <seconds>
  status=running
  for _ in $(seq $(($1 * 10))); do
    if ! kill -0 "$program_pid" 2>/dev/null; then
      status=0
      wait "$program_pid" || status=$?
      return 0
    fi
    sleep 0.1
  done
}
