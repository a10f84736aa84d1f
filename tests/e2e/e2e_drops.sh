#!/usr/bin/env bash
# Files and links dropped onto the main window, with a synthetic drag: xdotool drives the
# pointer, and a drag source of the test's own offers the URI as a file manager or a browser
# would.
# 1. The real program, whose page takes no drops: a local HTML file and a link dropped onto it
#    change nothing. The page stays the program's own, nothing is loaded, and SIGTERM then ends
#    the program with status 0.
# 2. A probe page that takes drops on the left half of its window, with listeners on the window
#    itself: a link dropped there reaches the page. On the right half, a file input takes the
#    file and a text field the link; a file or a link dropped anywhere else there changes
#    nothing: beside them, a link onto the file input (which WebKit would load in place of the
#    page), a file onto the text field, and both onto the areas where a page stops every drag
#    event in the capture phase without cancelling it: the probe page on its document and on its
#    window, a frame of its own origin on its document and a frame of another origin on its
#    window.
# Runs on a virtual display and a session bus of its own.
#   e2e_drops.sh <yelt> <drop probe> <version>
set -euo pipefail

program=$1
probe=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"

# What the drops would load, were they loaded: a local page, and a page on loopback whose server
# logs every request.
mkdir -p "$work/site"
dropped_file="$work/dropped.html"
printf '<!doctype html><title>dropped</title><p>dropped page ran</p>\n' >"$dropped_file"
printf '<!doctype html><title>linked</title><p>linked page ran</p>\n' >"$work/site/linked.html"
/usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$work/site" 0 \
  >"$work/server.log" 2>&1 &
started+=("$!")
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\).*/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the loopback server did not start"
file_uri="file://$dropped_file"
link="http://127.0.0.1:$port/linked.html"

# The drag source sits right of the main window (1440 wide at the screen's left edge).
source_x=1455
source_y=20

start_program() {  # <executable> <log name>
  "$1" >"$work/$2.log" 2>&1 &
  program_pid=$!
  started+=("$program_pid")
}

# Sets x, y, width and height to the main window's place on the screen.
main_window_geometry() {
  local id=
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name '^Yelt$' 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && break
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window appeared"
    sleep 0.1
  done
  [ -n "$id" ] || fail "no window titled Yelt appeared"
  eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  x=$X y=$Y width=$WIDTH height=$HEIGHT
  ((x + width <= source_x)) || fail "the main window (${width} wide at $x) covers the drag source"
}

# Drags <uri> from the drag source onto the screen point <x> <y> and lets go there.
drop_at() {  # <what> <uri> <x> <y>
  local what=$1 uri=$2 to_x=$3 to_y=$4 log pid from_x from_y step
  log="$work/drag-${what// /-}.log"
  /usr/bin/python3 "$here/drag_source.py" "$uri" "$source_x" "$source_y" >"$log" 2>&1 &
  pid=$!
  started+=("$pid")
  for _ in $(seq 100); do
    grep -q '^ready' "$log" && break
    sleep 0.1
  done
  grep -q '^ready' "$log" || fail "$what: the drag source did not show"
  sleep 0.5
  from_x=$((source_x + 70))
  from_y=$((source_y + 50))
  xdotool mousemove "$from_x" "$from_y"
  sleep 0.2
  xdotool mousedown 1
  # Past GTK's drag threshold, then across to the target in steps, as a hand moves.
  for step in $(seq 1 25); do
    xdotool mousemove $((from_x + (to_x - from_x) * step / 25)) $((from_y + (to_y - from_y) * step / 25))
    sleep 0.05
  done
  for step in 1 2 3 4 5 6; do
    xdotool mousemove $((to_x + step % 2)) "$to_y"
    sleep 0.15
  done
  xdotool mouseup 1
  for _ in $(seq 100); do
    grep -q '^drag ended' "$log" && break
    sleep 0.1
  done
  grep -q '^drag began' "$log" || fail "$what: the drag did not start"
  grep -q '^drag ended' "$log" || fail "$what: the drag did not end"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$what: $(grep -E '^(data requested|drag failed)' "$log" | sort -u | paste -sd, -)"
}

expect_nothing_loaded() {  # <what>
  sleep 2
  if "${a11y[@]}" has-text "dropped page ran"; then fail "$1: the dropped file was loaded"; fi
  if "${a11y[@]}" has-text "linked page ran"; then fail "$1: the dropped link was loaded"; fi
  if grep -q '"GET ' "$work/server.log"; then fail "$1: the dropped link was requested"; fi
}

expect_clean_quit() {  # <what>
  kill -TERM "$program_pid"
  wait_for_end 10
  [ "$status" != running ] || fail "$1: the program was still running 10 s after SIGTERM"
  [ "$status" = 0 ] || fail "$1: after SIGTERM the program ended with \"$status\", not 0"
}

# 1. The real program.
start_program "$program" yelt
main_window_geometry
"${a11y[@]}" wait-text "Yelt $version" 30 >/dev/null || fail "the start page did not show"
drop_at "file onto the start page" "$file_uri" $((x + width / 2)) $((y + height / 2))
drop_at "link onto the start page" "$link" $((x + width / 3)) $((y + height / 3))
expect_nothing_loaded "the start page"
"${a11y[@]}" has-text "Yelt $version" || fail "the start page is gone after the drops"
echo "the start page: the dropped file and link changed nothing"
expect_clean_quit "the start page after the drops"
echo "the start page after the drops: SIGTERM ended the program with 0"

# 2. A page that takes drops on the left half of its window. The right half is a grid of two
# columns and four rows (drop_probe.css); cell <column> <row> gives its centre on the screen.
cell() {  # <column 0-1> <row 0-3>
  echo $((x + width * (5 + 2 * $1) / 8)) $((y + height * (1 + 2 * $2) / 8))
}
start_program "$probe" probe
main_window_geometry
"${a11y[@]}" wait-text "listening" 30 >/dev/null || fail "the drop probe did not start listening"
for on in document window; do
  "${a11y[@]}" wait-text "frame stopping on its $on ready" 30 >/dev/null ||
    fail "the frame that stops drag events on its $on did not start"
done
drop_at "link onto the drop zone" "$link" $((x + width / 4)) $((y + height / 2))
"${a11y[@]}" wait-text "dropped $link" 10 >/dev/null || fail "the page did not get the link it takes"
# shellcheck disable=SC2046  # cell gives two words
drop_at "file onto the file input" "$file_uri" $(cell 1 0)
"${a11y[@]}" wait-text "file input took dropped.html" 10 >/dev/null ||
  fail "the file input did not take the dropped file"
# shellcheck disable=SC2046
drop_at "link onto the text field" "$link" $(cell 0 1)
"${a11y[@]}" wait-text "text field took $link" 10 >/dev/null ||
  fail "the text field did not take the dropped link"
expect_nothing_loaded "the drops that the page and its fields take"

# Where nothing takes the drop: <what> <column> <row>.
for area in "beside the drop zone:0:0" "beside the drop zone:1:3" "onto the file input:1:0" \
  "onto the text field:0:1" \
  "where the page stops them on its document:1:1" \
  "where the page stops them on its window:0:2" \
  "onto a frame of the same origin that stops them on its document:1:2" \
  "onto a frame of another origin that stops them on its window:0:3"; do
  IFS=: read -r where column row <<<"$area"
  case $where in
  "onto the file input") uris=("$link") ;;
  "onto the text field") uris=("$file_uri") ;;
  *) uris=("$file_uri" "$link") ;;
  esac
  for uri in "${uris[@]}"; do
    kind="link"
    [ "${uri#file:}" = "$uri" ] || kind="file"
    # shellcheck disable=SC2046
    drop_at "$kind $where" "$uri" $(cell "$column" "$row")
  done
  expect_nothing_loaded "drops $where"
  "${a11y[@]}" has-text "listening" || fail "the drop probe is gone after the drops $where"
  echo "drops $where: nothing was loaded, the page is still the program's own"
done
echo "the drop probe: the page and its fields got the drops they take, and the others changed nothing"
expect_clean_quit "the drop probe after the drops"
echo "the drop probe after the drops: SIGTERM ended the program with 0"
echo "e2e_drops: all checks passed"
