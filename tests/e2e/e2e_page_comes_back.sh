#!/usr/bin/env bash
# A page that comes back is asked again. The main window's own page (tests/e2e/return_probe)
# goes to an outside page (return_server.py, on loopback), which goes straight back; the page
# the window shows again must hear the quit and close requests like the page it was, and the
# program must wait for its flush:
# 1. out and back, then SIGTERM: the page hears the quit request and flushes before the end;
# 2. out and back, then the close button: the same with the close request.
# Runs on a virtual display and a session bus of its own.
#   e2e_page_comes_back.sh <return probe program>
set -euo pipefail

program=$1
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"
# shellcheck source=return_probe.sh
source "$here/return_probe.sh"

# The probe page names this port.
http_port=14741
hold_port_lock return-port "port $http_port"

log="$work/server-requests.log"
: >"$log"
start_server 10 /usr/bin/python3 "$here/return_server.py" "$http_port" "$log" "$work/server.ready"

away_requests() { grep -cxF "GET /report?step=away-loaded" "$log" || true; }
away_loaded_since() { [ "$(away_requests)" -gt "$1" ]; }  # <count before>

# Sends the page out and waits until the window shows it again: loaded anew, or (what the
# program must not let happen) shown again as it was.
out_and_back() {
  local before
  before=$(away_requests)
  press "Out and back"
  wait_until 60 away_loaded_since "$before" || fail "the outside page never loaded"
  back() {
    "${a11y[@]}" has-text "return probe ready: back_forward" ||
      "${a11y[@]}" has-text "shown again as it was"
  }
  wait_until 60 back || fail "the window did not come back to the program's page within 60 s"
  if "${a11y[@]}" has-text "shown again as it was"; then
    echo "note: the page was shown again as it was, not loaded anew"
  fi
}

# 1. Out and back, then SIGTERM.
start_program
out_and_back
kill -TERM "$program_pid"
expect_asked_and_flushed quit "out and back, then SIGTERM"
echo "out and back, then SIGTERM: the page was asked and flushed before the end, status 0"

# 2. Out and back, then the close button.
rm -f "$exports"/flushed-*.txt
start_program
out_and_back
press Close
expect_asked_and_flushed close "out and back, then the close button"
echo "out and back, then the close button: the page was asked and flushed before the end, status 0"
echo "e2e_page_comes_back: all checks passed"
