#!/usr/bin/env bash
# The program's one copy per member and edition, and its private data, with the real program on a
# virtual display of its own, a private session bus and private XDG folders:
# - a second start while a copy runs ends with status 0, brings the running copy's window to the
#   front and starts no window or WebKit process of its own;
# - two copies started at the same moment leave one running;
# - what the page stored in localStorage before a second start is still there after it;
# - a second start beside a copy that is stopped (SIGSTOP) shows, within a few seconds, a dialog
#   that says Yelt runs but is not answering, and ends with a failure status once it is
#   closed; the stopped copy, let go on, still takes a later start's hand-over and ends cleanly;
# - folders an earlier version left open are made private at start, and after the runs no file or
#   folder under the program's data and cache folders is readable by another account (checked as
#   the unprivileged user nobody).
#   e2e_single_instance.sh <instance probe> <bundle id>
set -euo pipefail

probe=$1
bundle_id=$2
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"
data="$XDG_DATA_HOME/$bundle_id"
cache="$XDG_CACHE_HOME/$bundle_id"

# What an earlier version left: folders 0755 and web storage 0644.
mkdir -p "$data/webview/localstorage" "$cache/webview/old-cache"
echo "stored by an earlier version" >"$data/webview/localstorage/earlier.sqlite3"
echo "cached by an earlier version" >"$cache/webview/old-cache/entry"
chmod 755 "$data" "$data/webview" "$data/webview/localstorage" "$cache" "$cache/webview" \
  "$cache/webview/old-cache"
chmod 644 "$data/webview/localstorage/earlier.sqlite3" "$cache/webview/old-cache/entry"
# The way down to the XDG folders is open to every account, so that what nobody cannot read
# below is kept from it by the program's own modes. A file beside them shows that the check sees
# what is open.
chmod 755 "$work" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
echo "open to all" >"$XDG_DATA_HOME/open-control"
chmod 644 "$XDG_DATA_HOME/open-control"
runuser -u nobody -- cat "$XDG_DATA_HOME/open-control" >/dev/null ||
  fail "nobody cannot read a file open to all: the check below would prove nothing"

start_copy() {  # <log name>; sets `copy_pid`
  "$probe" >"$work/$1.log" 2>&1 &
  copy_pid=$!
  started+=("$copy_pid")
}

# The ids of the viewable windows titled Yelt.
yelt_windows() {
  local id
  xwininfo -root -tree 2>/dev/null | awk '/"Yelt": \(/ {print $1}' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable" && echo "$id"
  done
}

wait_for_window() {  # <pid that must stay alive>
  for _ in $(seq 300); do
    [ -n "$(yelt_windows)" ] && return 0
    kill -0 "$1" 2>/dev/null || fail "the program ended before its window appeared"
    sleep 0.1
  done
  fail "no window titled Yelt appeared"
}

# WebKit processes started for this desktop, by name, wherever their parent is now: a copy that
# ended leaves its children to the system.
webkit_processes() {  # <start of the name as /proc shows it>
  local count=0 dir
  for dir in /proc/[0-9]*; do
    [[ "$(cat "$dir/comm" 2>/dev/null)" == "$1"* ]] || continue
    tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF "XDG_DATA_HOME=$XDG_DATA_HOME" &&
      count=$((count + 1))
  done
  echo "$count"
}

expect_one_copy() {  # <what>
  local windows
  windows=$(yelt_windows | wc -l)
  [ "$windows" = 1 ] || fail "$1: $windows windows titled Yelt"
  # WebKit starts its processes a moment after the window; give a second copy's time to show.
  sleep 1
  for name in WebKitWebProces WebKitNetworkP; do
    count=$(webkit_processes "$name")
    [ "$count" = 1 ] || fail "$1: $count processes $name"
  done
}

ends_with_zero() {  # <pid> <what>
  program_pid=$1
  wait_for_end 20
  [ "$status" = 0 ] || fail "$2 ended with \"$status\""
}

quit_copy() {  # <pid> <what>
  kill -TERM "$1"
  ends_with_zero "$1" "$2 after SIGTERM"
}

# The order of the root window's children, top first (as xwininfo lists them), as window ids.
stacking() {
  xwininfo -root -children | awk '/^ +0x/ {print $1}'
}
above() {  # <window> <other>: true when <window> is stacked above <other>
  local order
  order=$(stacking)
  local mine theirs
  mine=$(grep -n "^$1\$" <<<"$order" | cut -d: -f1)
  theirs=$(grep -n "^$2\$" <<<"$order" | cut -d: -f1)
  [ -n "$mine" ] && [ -n "$theirs" ] && [ "$mine" -lt "$theirs" ]
}

# 1. One after the other.
start_copy first
first=$copy_pid
wait_for_window "$first"
written=$("${a11y[@]}" wait-text "wrote " 30) || fail "the first copy's page stored nothing"
value=${written#wrote }
expect_one_copy "one copy"
window=$(yelt_windows)
xmessage -geometry 1600x1000+0+0 -title cover "a window over the program" &
started+=("$!")
for _ in $(seq 100); do
  cover=$(xwininfo -root -tree 2>/dev/null | awk '/"cover": \(/ {print $1; exit}')
  [ -n "$cover" ] && break
  sleep 0.1
done
[ -n "$cover" ] || fail "the covering window did not appear"
# The top-level windows themselves, as the root window holds them.
top_of() { xwininfo -id "$1" -children | awk '/Parent window id:/ {print $4}'; }
root=$(xwininfo -root | awk '/Window id:/ {print $4}')
yelt_top=$window
[ "$(top_of "$yelt_top")" = "$root" ] || yelt_top=$(top_of "$yelt_top")
cover_top=$cover
[ "$(top_of "$cover_top")" = "$root" ] || cover_top=$(top_of "$cover_top")
for _ in $(seq 50); do
  above "$cover_top" "$yelt_top" && break
  sleep 0.1
done
above "$cover_top" "$yelt_top" || fail "the covering window is not above the program's"

start_copy second
ends_with_zero "$copy_pid" "a second start"
grep -q "." "$work/second.log" && echo "second start said: $(head -c 300 "$work/second.log")"
for _ in $(seq 50); do
  above "$yelt_top" "$cover_top" && break
  sleep 0.1
done
above "$yelt_top" "$cover_top" || fail "after a second start the program's window is not in front"
expect_one_copy "after a second start"
"${a11y[@]}" wait-text "now $value" 10 >/dev/null ||
  fail "after a second start the first copy no longer sees its stored value"
echo "second start: status 0, the running window came to the front, one set of WebKit processes"
quit_copy "$first" "the first copy"

# 2. Two at the same moment.
start_copy at-once-a
one=$copy_pid
start_copy at-once-b
other=$copy_pid
ended=
for _ in $(seq 300); do
  if ! kill -0 "$one" 2>/dev/null; then ended=$one survivor=$other; break; fi
  if ! kill -0 "$other" 2>/dev/null; then ended=$other survivor=$one; break; fi
  sleep 0.1
done
[ -n "$ended" ] || fail "two copies started at once both still run"
ends_with_zero "$ended" "the copy started at the same moment that gave way"
wait_for_window "$survivor"
"${a11y[@]}" wait-text "stored $value" 30 >/dev/null ||
  fail "the value stored before the second start is gone: $("${a11y[@]}" wait-text "stored" 1 || true)"
expect_one_copy "two copies at once"
kill -0 "$survivor" 2>/dev/null || fail "no copy runs after two started at once"
echo "two at once: one runs, the other ended with 0; the stored value is still there"
quit_copy "$survivor" "the copy that ran"

# 3. Beside a copy that is stopped.
start_copy stopped
stopped=$copy_pid
wait_for_window "$stopped"
"${a11y[@]}" wait-text "now $value" 30 >/dev/null || fail "the copy to be stopped shows no value"
kill -STOP "$stopped"
start_copy beside-stopped
later=$copy_pid
began=$SECONDS
# The viewable windows of <pid> titled Yelt. Nothing here asks the stopped copy anything.
windows_of() {  # <pid>
  xdotool search --all --onlyvisible --pid "$1" --name '^Yelt$' 2>/dev/null || true
}
# D-Bus gives up on a call after 25 s; the dialog must come well before.
for _ in $(seq 150); do
  [ -n "$(windows_of "$later")" ] && break
  kill -0 "$later" 2>/dev/null || fail "the start beside a stopped copy ended without a dialog"
  sleep 0.1
done
[ -n "$(windows_of "$later")" ] ||
  fail "the start beside a stopped copy showed no dialog within 15 s"
shown_after=$((SECONDS - began))
not_answering="Yelt is already running for this account but is not answering. Close it, or end it in the system monitor, and start Yelt again."
text=$("${a11y[@]}" wait-text-in "$later" "Yelt is already running" 20) ||
  fail "the dialog beside a stopped copy shows no text about the running copy"
[ "$text" = "$not_answering" ] || fail "the dialog beside a stopped copy says \"$text\""
[ "$(webkit_processes WebKitWebProces)" = 1 ] ||
  fail "the start beside a stopped copy started WebKit processes of its own"
kill -0 "$later" 2>/dev/null || fail "the start beside a stopped copy ended with its dialog open"
"${a11y[@]}" press-in "$later" OK 10 || fail "the dialog beside a stopped copy has no OK button"
program_pid=$later
wait_for_end 20
[ "$status" != running ] || fail "the start beside a stopped copy still runs after OK"
[ "$status" != 0 ] || fail "the start beside a stopped copy ended with status 0"
echo "beside a stopped copy: a dialog after about ${shown_after} s, \"$text\", status $status"
kill -CONT "$stopped"
"${a11y[@]}" wait-text "now $value" 30 >/dev/null ||
  fail "the copy that was stopped does not show its value after it went on"
start_copy after-stop
ends_with_zero "$copy_pid" "a start after the stopped copy went on"
expect_one_copy "after the stopped copy went on"
echo "the copy that was stopped goes on: a later start hands over to it"
quit_copy "$stopped" "the copy that was stopped"

# 4. Private data, after the runs.
for folder in "$data" "$cache"; do
  mode=$(stat -c %a "$folder")
  [ "$mode" = 700 ] || fail "$folder has mode $mode"
done
open=$(find "$data" "$cache" -perm /077 ! -type l \( -path "$data/webview/localstorage/earlier*" \
  -o -path "$cache/webview/old-cache*" -o -path "$data/webview" -o -path "$cache/webview" \))
[ -z "$open" ] || fail "what an earlier version left is still open: $open"
readable=0
while IFS= read -r -d '' entry; do
  if runuser -u nobody -- test -r "$entry"; then
    echo "readable by nobody: $entry" >&2
    readable=$((readable + 1))
  fi
done < <(find "$data" "$cache" -print0)
[ "$readable" = 0 ] || fail "$readable entries under the program's folders are readable by nobody"
runuser -u nobody -- cat "$data/webview/localstorage/earlier.sqlite3" >/dev/null 2>&1 &&
  fail "nobody read the earlier version's web storage"
echo "private data: both folders 0700, nothing under them readable by another account"
