#!/usr/bin/env bash
# Drives the start probe edition on a virtual display of its own, with private XDG directories,
# a private session bus and a dark GTK setting, and checks what the program starts and shows:
# - the window shows the configured background (48, 48, 48) before the page's first frame;
# - the page is offered the light colour scheme although the desktop asks for dark;
# - no process the program started has SIGHUP, SIGINT or SIGTERM blocked or ignored, the
#   browser stand-in that the link guard starts through GIO included;
# - SIGTERM still runs the quit handshake and the program ends with status 0.
#   e2e_process_start.sh <start probe>
set -euo pipefail

probe=$1
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME/gtk-3.0"
unset GTK_THEME

# The browser stand-in, the default https handler of the private desktop: it writes down the
# address it got and its own signal state, then ends. It reads its status with builtins only:
# the shell blocks every signal for a moment around each process it starts, and a program it
# started would see that.
cat >"$work/browser" <<EOF
#!/bin/sh
{
  printf 'address %s\n' "\$1"
  while IFS= read -r line; do printf '%s\n' "\$line"; done <"/proc/\$\$/status"
} >"$work/browser.part"
mv "$work/browser.part" "$work/browser.status"
EOF
chmod +x "$work/browser"
cat >"$XDG_DATA_HOME/applications/yelt-e2e-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Browser stand-in
Exec=$work/browser %u
MimeType=x-scheme-handler/https;
NoDisplay=true
EOF
printf '[Default Applications]\nx-scheme-handler/https=yelt-e2e-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"

dark_desktop() {  # <GTK setting that asks for dark>
  printf '[Settings]\n%s\n' "$1" >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
}

start_program() {  # <log name>
  rm -f "$work/browser.status"
  "$probe" >"$work/$1.log" 2>&1 &
  program_pid=$!
  started+=("$program_pid")
}

window_viewable() {
  window_id=$(xwininfo -root -tree 2>/dev/null | awk '/"Yelt": \(/ {print $1; exit}')
  [ -n "$window_id" ] && xwininfo -id "$window_id" 2>/dev/null | grep -q "IsViewable" && return 0
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window appeared"
  return 1
}

# The window's geometry as "<x> <y> <width> <height>" once a window titled Yelt is viewable.
window_geometry() {
  wait_until 60 window_viewable || fail "no window titled Yelt was shown within 60 s"
  xwininfo -id "$window_id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}

shoot() {  # <file>
  import -window root -depth 8 "ppm:$1"
}

# The colours (as RRGGBB) of a screenshot at the given points "x,y ...".
colours_in() {  # <file> <point>...
  /usr/bin/python3 - "$@" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
fields, at = [], 0
while len(fields) < 4:  # P6, width, height, maximum, each after blanks or comments
    while data[at:at + 1].isspace():
        at += 1
    if data[at:at + 1] == b"#":
        at = data.index(b"\n", at)
        continue
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
width, size = int(fields[1]), 1 if int(fields[3]) < 256 else 2
pixels = data[at + 1:]
for point in sys.argv[2:]:
    x, y = (int(v) for v in point.split(","))
    start = (y * width + x) * 3 * size
    print(pixels[start:start + 3 * size:size].hex())
EOF
}

# The colours of the screen now at the given points.
colours_at() {
  shoot "$work/screen.ppm"
  colours_in "$work/screen.ppm" "$@"
}

# The signal masks that matter here: SIGHUP, SIGINT and SIGTERM.
quit_bits=$(((1 << 0) | (1 << 1) | (1 << 14)))
quit_signals_clear() {  # <status file>; fails with the offending lines
  local blocked ignored
  blocked=$(awk '$1 == "SigBlk:" {print $2}' "$1")
  ignored=$(awk '$1 == "SigIgn:" {print $2}' "$1")
  [ -n "$blocked" ] && [ -n "$ignored" ] || return 1
  (((0x$blocked & quit_bits) == 0 && (0x$ignored & quit_bits) == 0))
}

# Every process below <pid>, as "pid name" lines. cat reads the status files, since processes
# come and go meanwhile: cat skips one that has gone, where awk (mawk) would stop at it.
descendants() {
  cat /proc/[0-9]*/status 2>/dev/null |
    awk '$1 == "Name:" {name = $2} $1 == "Pid:" {pid = $2} $1 == "PPid:" {print pid, $2, name}' |
    awk -v root="$1" '{parent[$1] = $2; name[$1] = $3}
      END {for (p in parent) {q = p; while (q in parent && q != root) q = parent[q];
           if (q == root && p != root) print p, name[p]}}'
}

# 1. A dark desktop by its dark preference.
dark_desktop "gtk-application-prefer-dark-theme=true"
shoot "$work/empty.ppm"
start_program probe
read -r wx wy ww wh < <(window_geometry)
# The content area: its middle, a point just below the header bar, one near the bottom corner.
points=("$((wx + ww / 2)),$((wy + wh / 2))" "$((wx + 30)),$((wy + 90))"
  "$((wx + ww - 30)),$((wy + wh - 30))")
# The first screenshot in which the window has drawn itself (the screen under a window that
# has not drawn yet still shows what was there before).
before=$(colours_in "$work/empty.ppm" "${points[0]}")
[ "$before" != 303030 ] || fail "the empty screen already shows the background colour"
first=()
window_drawn() {
  mapfile -t first < <(colours_at "${points[@]}")
  [ "${first[0]}" != "$before" ]
}
wait_until 60 window_drawn || fail "the window did not draw itself within 60 s (#${first[0]})"
for colour in "${first[@]}"; do
  [ "$colour" = 303030 ] ||
    fail "before the page's first frame the content area shows #$colour, not #303030 (${first[*]})"
done
echo "before the first frame: the content area shows #303030"
painted=
page_painted() {
  painted=$(colours_at "${points[0]}")
  [ "$painted" = 00a050 ]
}
wait_until 60 page_painted || fail "the probe page did not paint its own colour within 60 s (#$painted)"
echo "then the page painted its first frame"

scheme=$("${a11y[@]}" wait-text "colour scheme" 60) ||
  fail "the page did not report its scheme within 60 s"
[ "$scheme" = "colour scheme light" ] || fail "under a dark preference the page got \"$scheme\""
echo "dark preference: the page is offered the light scheme"

"${a11y[@]}" wait-text "link opened" 60 >/dev/null ||
  fail "the link guard did not open the link within 60 s"
wait_until 60 test -f "$work/browser.status" ||
  fail "the browser stand-in did not write its status within 60 s"
grep -qx "address https://www.yelt.io/start-probe" "$work/browser.status" ||
  fail "the browser got another address: $(head -n1 "$work/browser.status")"
quit_signals_clear "$work/browser.status" ||
  fail "the browser was started with quit signals blocked or ignored: $(grep -E '^Sig(Blk|Ign)' "$work/browser.status")"
echo "browser stand-in: quit signals neither blocked nor ignored"

mapfile -t children < <(descendants "$program_pid")
names=" ${children[*]} "
[[ "$names" == *" WebKitWebProces"* && "$names" == *" WebKitNetworkP"* ]] ||
  fail "the program's web and network processes were not found among: ${children[*]}"
for child in "${children[@]}"; do
  pid=${child%% *}
  cp "/proc/$pid/status" "$work/child.status" 2>/dev/null || continue  # it has ended
  quit_signals_clear "$work/child.status" ||
    fail "$child has quit signals blocked or ignored: $(grep -E '^Sig(Blk|Ign)' "$work/child.status")"
done
echo "children (${children[*]}): quit signals neither blocked nor ignored"

# While the main window exists, only the page's finish_quit ends the program with 0: an exit
# request without a code is held back, and a signal's default action ends it with 128 + 15.
expect_quit_on_sigterm "dark preference"
echo "SIGTERM: quit handshake, ended with 0"

# 2. A dark desktop by its theme's name.
dark_desktop "gtk-theme-name=Adwaita-dark"
start_program probe-dark-theme
scheme=$("${a11y[@]}" wait-text "colour scheme" 60) ||
  fail "the page did not report its scheme within 60 s"
[ "$scheme" = "colour scheme light" ] || fail "under a dark theme the page got \"$scheme\""
echo "dark theme: the page is offered the light scheme"
# A quit request reaches only a page that listens by then; the page says when it does.
"${a11y[@]}" wait-text "listening" 60 >/dev/null ||
  fail "the page did not say within 60 s that it listens for the quit"
expect_quit_on_sigterm "dark theme"
echo "SIGTERM: quit handshake, ended with 0"
