# shellcheck shell=bash
# Sourced after private_desktop.sh by the scripts that drive the save probe page
# (tests/e2e/save_probe) in the program `program`, with the accessibility probe in `a11y`: where
# the saves go (`dest`) and the store's recovery directory (`recovery`), starting the program,
# answering the GTK Save dialog and reading the page's lines.

# The line the page shows once it is ready; a script that drives another probe page sets it first.
probe_ready=${probe_ready:-save probe ready}

# Where the saves go, and the store's recovery directory in the program's cache directory.
dest="$work/Documents"
mkdir -p "$dest"
recovery="$XDG_CACHE_HOME/io.yelt.desktop/original-save-recovery-v1"
dialog_title="Save original — choose a new filename"

program_pid=
runs=0
start_program() {  # [command that starts the program, such as setsid]
  runs=$((runs + 1))
  "$@" "$program" >"$work/run-$runs.log" 2>&1 &
  program_pid=$!
  started+=("$program_pid")
  "${a11y[@]}" wait-text "$probe_ready" 120 >/dev/null ||
    fail "the probe page did not say \"$probe_ready\" within 120 s (run $runs)"
}

dialog_window() {
  { xdotool search --name "^${dialog_title}\$" 2>/dev/null || true; } | head -n1
}

dialog_open() { [ -n "$(dialog_window)" ]; }
dialog_closed() { [ -z "$(dialog_window)" ]; }

wait_for_dialog() {
  wait_until 60 dialog_open || fail "the Save dialog did not open within 60 s"
  dialog_window
}

# Whether the X window <id> is mapped and viewable, so that it can take the input focus.
window_viewable() {  # <window id>
  xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# Gives the X window <id> the input focus once it can take it, within <seconds>. A window found
# by its name may not be mapped yet, and focusing it then is an X error (BadMatch on
# X_SetInputFocus) that ends xdotool; it can still be unmapped between the check and the focus,
# so a focus that fails is tried again.
focus_window() {  # <window id> <seconds>
  local deadline=$((SECONDS + $2))
  until window_viewable "$1" && timeout 20 xdotool windowfocus --sync "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Types a whole path into the Save dialog's name field and presses Enter, as a member would.
# When the name field's completion list is open (the path names an existing file), the first
# Enter takes the completion and the next one the dialog's Save.
choose_in_dialog() {  # <path>
  local window
  window=$(wait_for_dialog)
  focus_window "$window" 60 || fail "the Save dialog could not take the focus within 60 s"
  sleep 0.3
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 --clearmodifiers "$1"
  sleep 0.3
  for _ in 1 2 3; do
    [ -n "$(dialog_window)" ] || return 0
    focus_window "$window" 10 || true
    xdotool key --clearmodifiers Return
    wait_until 10 dialog_closed && return 0
  done
  import -window root "$work/dialog.png" 2>/dev/null || true
  fail "the Save dialog did not close within 10 s of each of three Returns"
}

outcome() {  # <line prefix>: waits for the page's line and prints it
  "${a11y[@]}" wait-text "$1" 120 || fail "the page reported no \"$1\" within 120 s"
}

expect_line() {  # <line prefix> <expected line>
  local line
  line=$(outcome "$1")
  [ "$line" = "$2" ] || fail "expected \"$2\", the page reported \"$line\""
}

# The SHA-256 of the first <length> bytes of the pattern the probe pages save ((i * 31 + 7) % 251
# for byte i), made again here.
pattern_sha() {  # <length>
  python3 -c "
import hashlib
print(hashlib.sha256(bytes((i * 31 + 7) % 251 for i in range($1))).hexdigest())"
}

staging_files() {  # names of staging files in <directory>
  find "$1" -maxdepth 1 -name '.yelt-original-*.part' -printf '%f\n'
}
