#!/usr/bin/env bash
# A frame from one of the outside hosts the policy admits (http://yelt-picker.localhost, served
# here on loopback by flood_server.py), inside a page of the program's own
# (tests/e2e/frame_probe), looks for the bridge's channel in itself and in children of its own
# (sandboxed without scripts, a sandboxed srcdoc, one sandboxed inside another, a plain one), and
# posts object graphs of two million objects and texts of 64 MiB through every channel it finds,
# four times each, and hands calls of 64 MiB to each of its realms the way the own page's bridge
# hands them to the bridge's world. None of them has the channel, nor has the own page's world
# (the channel is in the bridge's own script world), and no such call is answered. The window
# thread must keep answering while the frame floods (the X server's pings: 99 in 100 within
# 100 ms, every one within a second), the program's memory stays within 100 MiB of what it was before, and the
# program's own page keeps getting its calls answered.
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

hold_port_lock port-80 "port 80"

log="$work/server-requests.log"
: >"$log"
start_server 10 /usr/bin/python3 "$here/flood_server.py" 80 "$log" "$work/server.ready"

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
# What has the channel is told at the end, after the flood shows what it does to the window.
"${a11y[@]}" has-text "the page's world has no channel" ||
  echo "the own page's world has the bridge's channel" >>"$work/findings.txt"
wait_for_request "GET /report?step=realms-ready" 60
for realm in frame sandboxed srcdoc nested plain; do
  grep -qxF "GET /report?step=channel-absent-$realm" "$log" ||
    echo "the outside realm \"$realm\" has the bridge's channel" >>"$work/findings.txt"
done
grep -qxF "GET /report?step=top-event-refused" "$log" ||
  echo "the outside frame handed an event to the top page's window" >>"$work/findings.txt"
# Only the plain child runs scripts: the sandboxed ones are reached into, never run.
[ "$(grep -cxF "GET /report?step=child-script-ran" "$log")" = 1 ] ||
  fail "not exactly one child of the outside frame ran its script"

rss_kib() { awk '$1 == "VmRSS:" {print $2}' "/proc/$program_pid/status"; }
[ "$(readlink "/proc/$program_pid/exe")" = "$(readlink -f "$program")" ] ||
  fail "process $program_pid is not the program"
start_rss=$(rss_kib)
limit_rss=$((start_rss + 100 * 1024))
before=$("${a11y[@]}" wait-text "own calls answered: " 10) || fail "the own page reports no calls"

window=$(xdotool search --onlyvisible --name '^Yelt$' | head -n1)
[ -n "$window" ] || fail "no window of the program"
# Pings from before the first message until well after the last; the program's memory sampled
# all along. Either may end the run early: a window thread that is held can hold it for minutes.
"$ping_window" "$window" 40 20 >"$work/ping.txt" &
ping_pid=$!
started+=("$ping_pid")
peak_rss=$start_rss
while kill -0 "$ping_pid" 2>/dev/null; do
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended during the flood"
  rss=$(rss_kib)
  [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
  [ "$peak_rss" -le "$limit_rss" ] ||
    fail "the program grew from $((start_rss / 1024)) to $((peak_rss / 1024)) MiB during the flood"
  sleep 0.2
done
wait "$ping_pid" || fail "the ping program failed"
grep -qxF "GET /report?step=done" "$log" ||
  fail "the outside frame had not posted everything within 40 s"
grep -q "^GET /report?step=post-threw" "$log" && fail "posting to a channel threw in the frame"
if grep -q "^GET /report?step=answered-" "$log"; then
  echo "a call handed over in an outside realm was answered:" \
    "$(grep "^GET /report?step=answered-" "$log" | sort -u | tr '\n' ' ')" >>"$work/findings.txt"
fi
echo "program memory $((start_rss / 1024)) MiB before, at most $((peak_rss / 1024)) MiB during"
judge_pings "$work/ping.txt" "during the flood" 100

# The program's own page was answered during the flood and still is.
during=$("${a11y[@]}" wait-text "own calls answered: " 10) || fail "the own page reports no calls"
[ "${during##* }" -gt "${before##* }" ] ||
  fail "the own page's calls were not answered during the flood"
sleep 2
after=$("${a11y[@]}" wait-text "own calls answered: " 10) || fail "the own page reports no calls"
[ "${after##* }" -gt "${during##* }" ] || fail "the own page's calls stopped being answered"
echo "the window kept answering; the program's own page is still answered"
if [ -s "$work/findings.txt" ]; then
  fail "$(cat "$work/findings.txt")"
fi
echo "no realm of the outside frame, nor the own page's world, has the bridge's channel"
