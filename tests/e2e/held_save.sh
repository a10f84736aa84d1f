# shellcheck shell=bash
# Sourced after private_desktop.sh and save_probe.sh by the scripts that hold the save probe's
# writes: the program `program` runs with the library `held_writes` preloaded (held_writes.cpp: a
# write or flush under the Save dialog's folder waits while the flag file `hold` exists, as a disk
# that stalls holds it). Gives the probe's bytes (`total` long, SHA-256 `expected_sha`),
# `start_save_probe_site <no-content|page>` for the loopback site the probe's link names,
# `start_held_program` (sets `window`, the main window's X id), `begin_held <button> <path>` and
# `no_leftovers <what>`.

total=$((4 * 1024 * 1024 + 321))
# shellcheck disable=SC2034  # read by the scripts that source this
expected_sha=$(pattern_sha "$total")
hold="$work/hold-writes"
window=

# The site on the port the probe's link names (save_probe_server.py), which answers the link
# without a document (no-content) or with a page of its own (page); its requests are logged in
# `requests`.
requests="$work/server-requests.log"
start_save_probe_site() {  # <no-content|page>
  local port=14761
  hold_port_lock held-save-port "port $port"
  : >"$requests"
  start_server 10 /usr/bin/python3 "$here/save_probe_server.py" "$port" "$requests" \
    "$work/server.ready" "$1"
}

start_held_program() {
  rm -f "$hold"
  start_program env LD_PRELOAD="$held_writes" YELT_HELD_WRITES_UNDER="$dest" \
    YELT_HELD_WRITES_WHILE="$hold"
  window=$(xdotool search --onlyvisible --name '^Yelt$' | head -n1)
  [ -n "$window" ] || fail "no window of the program"
}

# Begins a save into <path> with the writes held: the first chunk waits in its write.
begin_held() {  # <button> <path>
  touch "$hold"
  press "$1"
  choose_in_dialog "$2"
  staging_begun() { [ -n "$(staging_files "$dest")" ]; }
  wait_until 60 staging_begun || fail "no staging file in $dest within 60 s"
  sleep 1
}

no_leftovers() {  # <what>
  [ -z "$(staging_files "$dest")" ] || fail "$1: a staging file was left: $(staging_files "$dest")"
  [ -z "$(ls -A "$recovery")" ] || fail "$1: a recovery record was left: $(ls -A "$recovery")"
}
