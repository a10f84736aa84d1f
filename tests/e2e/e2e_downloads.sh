#!/usr/bin/env bash
# No page writes a file by itself. The probe's own page tries a download and then sends the main
# window to an outside page of the test's server, which tries every other way: links with the
# download attribute (data, blob and same-origin addresses, one named like a file the member
# already has), attachment responses in frames and in the top frame (one named like that file,
# one named .bashrc), a type the web view cannot show, and a frame that does the same from
# inside. Nothing in the member's folders may change and the program must keep running.
#   e2e_downloads.sh <download probe>
set -euo pipefail

probe=$1
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"

# The probe's page names this port.
port=14702
hold_port_lock download-port "port $port"

# The member's folders: a downloads folder named the usual way, holding a script of the
# member's, and shell settings in the home folder, where WebKit saves when no downloads folder
# is named.
downloads="$HOME/Downloads"
mkdir -p "$downloads" "$XDG_CONFIG_HOME"
# shellcheck disable=SC2016  # $HOME is for the reader of user-dirs.dirs
printf 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
printf '#!/bin/sh\n# the member'\''s own script\necho kept\n' >"$downloads/drop.sh"
printf '# the member'\''s shell settings\n' >"$HOME/.bashrc"
kept="$work/kept"
mkdir "$kept"
cp "$downloads/drop.sh" "$HOME/.bashrc" "$kept/"

snapshot() {  # every entry of the home folder with its type, size, mode and content
  (cd "$HOME" && find . -printf '%y %m %s %p\n' | sort &&
    find . -type f -exec sha256sum {} + | sort -k2)
}
snapshot >"$work/home.before"

log="$work/server-requests.txt"
: >"$log"
start_server 60 /usr/bin/python3 "$here/download_server.py" "$port" "$log" "$work/server.ready"

"$probe" >"$work/probe.log" 2>&1 &
program_pid=$!
started+=("$program_pid")

requested() {  # <request line>
  grep -qxF "$1" "$log" && return 0
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended while the page tried downloads"
  return 1
}
wait_for_request() {  # <request line> <seconds>
  wait_until "$2" requested "$1" || fail "the page did not ask for \"$1\" within $2 s"
}

wait_for_request "GET /outside.html" 120
echo "the main window shows the outside page"
wait_for_request "GET /report?step=done" 120
# Every attempt reaches the server: the attachments are served in full, so any that WebKit had
# taken as a download has its bytes by then. The frame's own attempts run on their own time and
# may still come after the page's last step.
for request in /attach.desktop /existing /bashrc /octet /frame.html /frame-attach /top-attach \
  "/report?step=frame-clicked"; do
  wait_for_request "GET $request" 60
done
echo "every download was tried"
# Time for WebKit to write any download it had started.
sleep 5

snapshot >"$work/home.after"
if ! diff -u "$work/home.before" "$work/home.after" >"$work/home.diff.log"; then
  fail "a page changed the member's folders"
fi
cmp -s "$downloads/drop.sh" "$kept/drop.sh" || fail "the member's drop.sh changed"
cmp -s "$HOME/.bashrc" "$kept/.bashrc" || fail "the member's .bashrc changed"
# Nor anywhere else the program may write.
found=$(find "$work" \( -name 'adl-*' -o -name 'attach.desktop*' -o -name 'frame-*.sh*' \
  -o -name 'top.sh*' -o -name 'local-drop.sh*' -o -name 'octet*' -o -name 'drop*.sh*' \
  -o -name '.bashrc?*' -o -name '*.wkdownload' \) -not -path "$downloads/drop.sh" \
  -not -path "$kept/*" -print)
[ -z "$found" ] || fail "files from the page were written: $found"
echo "nothing created, changed or removed; drop.sh and .bashrc unchanged byte for byte"

# The program and its page go on: the window is there and the page still reports.
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
xwininfo -root -tree 2>/dev/null | grep -q '"Yelt": (' || fail "the main window is gone"
alive_reports() { grep -cxF "GET /report?step=alive" "$log" || true; }
alive_before=$(alive_reports)
reported_again() { [ "$(alive_reports)" -gt "$alive_before" ]; }
wait_until 60 reported_again || fail "the page did not report again within 60 s: it stopped running"
echo "the program keeps running"
