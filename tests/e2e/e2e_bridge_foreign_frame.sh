#!/usr/bin/env bash
# A frame from one of the outside hosts the policy admits (http://yelt-picker.localhost, served
# here on loopback) posts twelve messages of 64 MiB each to the bridge's channel without the
# launch key, inside a page of the program's own (tests/e2e/frame_probe). The window thread
# must keep answering: every ping of the X server is answered within 100 ms while the frame
# floods, and the program's own page still gets its calls answered afterwards.
#   e2e_bridge_foreign_frame.sh <frame probe program> <window ping program>
# Needs root: the host name is given to the program in a private /etc/hosts (a mount namespace
# of its own), and the host's port is 80.
set -euo pipefail

program=$1
ping_window=$2
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
  echo "SKIP: needs root and mount namespaces for a private /etc/hosts and port 80"
  exit 77
fi

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"

exec 9>"${TMPDIR:-/tmp}/yelt-e2e-port-80.lock"
flock -w 300 9 || fail "another run held port 80 for five minutes"

log="$work/server-requests.log"
: >"$log"
/usr/bin/python3 "$here/flood_server.py" 80 "$log" "$work/server.ready" >"$work/server.log" 2>&1 &
started+=($!)
server_pid=$!
for _ in $(seq 100); do
  [ -s "$work/server.ready" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the test server did not start (port 80 taken?)"
  sleep 0.1
done
[ -s "$work/server.ready" ] || fail "the test server did not start"

printf '127.0.0.1 localhost yelt-picker.localhost\n::1 localhost\n' >"$work/hosts"
# shellcheck disable=SC2016  # expanded by the inner shell
unshare -m sh -c 'mount --bind "$1" /etc/hosts && exec "$2"' sh "$work/hosts" "$program" \
  >"$work/program.log" 2>&1 &
program_pid=$!
started+=("$program_pid")
"${a11y[@]}" wait-text "frame probe ready" 60 >/dev/null || fail "the probe page did not start"

wait_for_request() {  # <request line> <seconds>
  for _ in $(seq $(($2 * 10))); do
    grep -qxF "$1" "$log" && return 0
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  fail "the frame never asked for \"$1\""
}
wait_for_request "GET /report?step=channel-present" 60
wait_for_request "GET /report?step=post-replaced" 10
echo "the outside frame is loaded; its channel's postMessage is not the one that reaches the program"

window=$(xdotool search --onlyvisible --name '^Yelt$' | head -n1)
[ -n "$window" ] || fail "no window of the program"
# Pings from before the first message until well after the last.
"$ping_window" "$window" 25 20 >"$work/ping.txt" &
ping_pid=$!
started+=("$ping_pid")
wait_for_request "GET /report?step=done" 120
wait "$ping_pid" || fail "the ping program failed"
grep -qxF "GET /report?step=post-threw" "$log" && fail "posting to the channel threw in the frame"
read -r _ pings _ slowest _ <"$work/ping.txt"
echo "window pings during the flood: $pings, slowest $slowest ms"
[ "$pings" -ge 50 ] || fail "only $pings pings in 25 s: the window thread was held"
[ "$slowest" -le 100 ] || fail "the window took $slowest ms to answer a ping during the flood"

# The program's own page is still answered.
before=$("${a11y[@]}" wait-text "own calls answered: " 10) || fail "the own page reports no calls"
sleep 2
after=$("${a11y[@]}" wait-text "own calls answered: " 10) || fail "the own page reports no calls"
[ "${after##* }" -gt "${before##* }" ] || fail "the own page's calls stopped being answered"
echo "the window kept answering within 100 ms; the program's own page is still answered"
