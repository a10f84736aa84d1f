#!/usr/bin/env bash
# The updater with the real program on a virtual display of its own: an installed release (a copy
# of the old probe in a folder of the test's own) finds a newer release in its feed, served over
# HTTPS on loopback by a test authority; it downloads the package, checks its minisign signature,
# puts it in place of its executable, and the process plugin's restart runs the new release:
# - a package whose bytes do not match the signature is refused with the updater's message, and
#   the executable stays as it was;
# - a package that matches is installed byte for byte (the old executable kept beside it), the
#   restart replaces the process image in place (the same process id, now running the file
#   installed at the program's path, with the same arguments), the new image is given no
#   descriptor of the old one beyond standard input, output and error, the new release shows its
#   version and finds no newer one, no WebKit process of the old run is left, and SIGTERM ends the
#   new release with status 0.
#   e2e_updater_restart.sh <old probe> <old version> <new probe> <new version>
# Needs root: the program runs in a mount namespace of its own in which the test's authority is
# the only trusted root (bound over the system's certificate folder, which libcurl reads).
set -euo pipefail

old_probe=$1
old_version=$2
new_probe=$3
new_version=$4
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

if [ "$(id -u)" != 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "SKIP: needs root and mount namespaces to trust the test's authority in the program alone"
  exit 77
fi

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"

# The test's authority, a certificate for the loopback server, and the updater's key pair.
keys="$work/keys"
# The system's certificate folder as the program sees it: the test's authority alone. That the
# program reaches the feed at all shows that this is what it trusts.
# shellcheck source=test_authority.sh
source "$here/test_authority.sh"
make_test_authority "$keys" "Yelt updater test authority"
minisign -G -W -f -p "$keys/update.pub" -s "$keys/update.key" >"$work/minisign.log" 2>&1 ||
  fail "minisign could not make the updater's key pair"
export YELT_UPDATE_PROBE_PUBKEY
YELT_UPDATE_PROBE_PUBKEY=$(base64 -w0 "$keys/update.pub")

# The installed release: the old probe and its web process extension, where an update may
# replace the executable.
app="$work/app"
program="$app/yelt"
mkdir -p "$app/yelt-web-extensions"
cp "$old_probe" "$program"
cp "$(dirname "$old_probe")/yelt-web-extensions/yelt-web-process-extension.so" \
  "$app/yelt-web-extensions/"

# The release: the new probe, signed for its version; and a package altered after signing.
release="$work/release"
mkdir -p "$release"
cp "$new_probe" "$release/signed"
minisign -S -s "$keys/update.key" -m "$release/signed" -x "$release/signed.minisig" \
  -t "version:$new_version" >>"$work/minisign.log" 2>&1 || fail "minisign could not sign the release"
cp "$release/signed" "$release/altered"
size=$(stat -c %s "$release/altered")
printf '\x00' | dd of="$release/altered" bs=1 seek=$((size / 2)) conv=notrunc status=none
printf '\x01' | dd of="$release/altered" bs=1 seek=$((size / 2 + 1)) conv=notrunc status=none
cmp -s "$release/signed" "$release/altered" && fail "the altered package is the signed one"

gate="$work/gate"
requests="$work/requests.log"
: >"$requests"
/usr/bin/python3 "$here/update_server.py" "$keys/server.crt" "$keys/server.key" \
  "$release/feed.json" "$release/package" "$gate" "$requests" "$work/server.port" \
  >"$work/server.log" 2>&1 &
server_pid=$!
started+=("$server_pid")
server_listens() {
  [ -s "$work/server.port" ] && return 0
  kill -0 "$server_pid" 2>/dev/null || fail "the update server ended before it listened"
  return 1
}
wait_until 60 server_listens || fail "the update server did not listen within 60 s"
port=$(cat "$work/server.port")
export YELT_UPDATE_PROBE_FEED="https://127.0.0.1:$port/feed"
/usr/bin/python3 - "$release/signed.minisig" "https://127.0.0.1:$port/package" \
  "$new_version" >"$release/feed.json" <<'EOF'
import json, sys
signature, url, version = sys.argv[1:4]
with open(signature, encoding="utf-8") as text:
    signature = text.read()
print(json.dumps({"version": version, "notes": "The release the test offers.",
                  "pub_date": "2026-12-16T09:00:00Z",
                  "platforms": {"linux-x86_64": {"url": url, "signature": signature}}}))
EOF

# Starts the installed release with <arguments...> in a mount namespace of its own.
start_program() {  # <log name> <arguments...>
  local name=$1
  shift
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare --mount --propagation private \
    sh -c 'mount --bind "$1" /etc/ssl/certs && shift && exec "$@"' sh "$work/certs" \
    "$program" "$@" >"$work/$name.log" 2>&1 &
  program_pid=$!
  started+=("$program_pid")
}

# What the page shows of a failure, for the messages below.
page_failure() {
  "${a11y[@]}" wait-text "failed:" 1 || echo "(no failure shown)"
}

expect_text() {  # <prefix> <seconds> <what>
  "${a11y[@]}" wait-text "$1" "$2" >/dev/null ||
    fail "$3: the page did not show \"$1\" within $2 s; it shows $(page_failure)"
}

# The sockets, pipes and shared memory the program's descriptors from 3 up refer to, each as
# "device:inode name", so that one seen in two processes is the same one. What the program was
# given by this script at its start is left out: a restart rightly passes that on.
open_channels() {  # <pid>
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "${fd##*/}" -ge 3 ] || continue
    case $(readlink "$fd") in
      socket:* | pipe:* | /memfd:*) echo "$(stat -L -c %d:%i "$fd") $(readlink "$fd")" ;;
    esac
  done 2>/dev/null | sort -u
}
program_channels() {
  comm -23 <(open_channels "$program_pid") <(open_channels $$)
}

# The WebKit processes of the program that run (an ended one that is not reaped yet does not) as
# "pid start-time": the start time tells a pid that was used again.
webkit_processes() {
  local pid
  for pid in $(pgrep -P "$program_pid" '^WebKit' || true); do
    awk '$3 != "Z" {print "'"$pid"' " $22}' "/proc/$pid/stat" 2>/dev/null || true
  done
}
any_still_running() {  # <"pid start-time" lines>
  local pid start
  while read -r pid start; do
    [ -n "$pid" ] || continue
    awk -v start="$start" '$3 != "Z" && $22 == start {found = 1} END {exit !found}' \
      "/proc/$pid/stat" 2>/dev/null && return 0
  done <<<"$1"
  return 1
}

# 1. A package that does not match its signature.
cp "$release/altered" "$release/package"
start_program refused
expect_text "version $old_version" 120 "the installed release"
touch "$gate"
refusal="failed: The downloaded update does not match its signature. It was not installed."
refused_or_replaced() { ! cmp -s "$program" "$old_probe" || "${a11y[@]}" has-text "failed:"; }
wait_until 180 refused_or_replaced || fail "the altered package was not refused within 180 s"
cmp -s "$program" "$old_probe" || fail "the altered package was put in place of the executable"
shown=$("${a11y[@]}" wait-text "failed:" 10) || fail "the refusal is no longer shown"
[ "$shown" = "$refusal" ] || fail "the altered package was refused with \"$shown\""
grep -q "^GET /package bytes=" "$requests" || fail "the program never asked for the package"
[ ! -e "$program.previous" ] || fail "the refused package left $program.previous"
leftovers=$(find "$app" -name '*.update-pending')
[ -z "$leftovers" ] || fail "the refused package left $leftovers"
echo "refused: \"$shown\"; the executable is unchanged"
expect_quit_on_sigterm "the release that refused the package"

# 2. The signed package.
rm "$gate"
cp "$release/signed" "$release/package"
: >"$requests"
arguments=("two words" "" "--last")
start_program updated "${arguments[@]}"
expect_text "version $old_version" 120 "the installed release"
old_webkit=$(webkit_processes)
grep -q . <<<"$old_webkit" || fail "the installed release runs no WebKit process"
old_channels=$(program_channels)
grep -q " socket:" <<<"$old_channels" || fail "the installed release holds no socket"
# The descriptors the new image is given, read at the moment its exec returns, before it runs an
# instruction of its own: strace holds the window thread, which makes the exec, there for a while.
# Later the new image opens files of its own again (the same /dev/urandom, the same lock file),
# which no comparison afterwards could tell from ones it was given.
command -v strace >/dev/null || fail "strace is missing (scripts/bootstrap.sh installs it)"
strace -p "$program_pid" -e trace=execve -e inject=execve:delay_exit=20s \
  -o "$work/exec.strace" 2>"$work/strace.log" &
strace_pid=$!
started+=("$strace_pid")
attached() { grep -q "attached" "$work/strace.log" 2>/dev/null; }
wait_until 30 attached || fail "strace did not attach to the program within 30 s"
touch "$gate"
exec_returned() { grep -q '^execve(.*= 0' "$work/exec.strace" 2>/dev/null; }
wait_until 300 exec_returned ||
  fail "the program made no exec within 300 s; the page shows $(page_failure)"
given=$(find "/proc/$program_pid/fd" -mindepth 1 -printf '%f %l\n' | sort -n)
kill -TERM "$strace_pid"
wait "$strace_pid" 2>/dev/null || true
beyond_standard=$(awk '$1 >= 3' <<<"$given")
[ -z "$beyond_standard" ] ||
  fail "the new image was given descriptors of the old one beyond 0, 1 and 2:" $beyond_standard
grep -q . <<<"$given" || fail "no descriptor of the new image could be read"
echo "the new image began with descriptors $(awk '{print $1}' <<<"$given" | tr '\n' ' ')"
# The program that runs after the restart shows its version before it reads the feed again.
feed_reads() { grep -c "^GET /feed" "$requests" || true; }
read_twice() { [ "$(feed_reads)" -ge 2 ]; }
wait_until 300 read_twice ||
  fail "no program read the feed after the restart within 300 s; the page shows $(page_failure)"
"${a11y[@]}" wait-text "version $new_version" 60 >/dev/null ||
  fail "after the restart the page did not show version $new_version within 60 s; the process" \
    "runs \"$(readlink "/proc/$program_pid/exe")\" and the feed was read $(feed_reads) times"
expect_text "up to date" 120 "the new release's own check"

cmp -s "$program" "$release/signed" || fail "the executable is not the signed package"
cmp -s "$program.previous" "$old_probe" || fail "$program.previous is not the old executable"
# The restart replaces the process image: the process that was started runs the file installed
# now, with the arguments it was given. The file is compared by identity, not by the path the
# link shows, which depends on the mount namespace of the one who reads it.
kill -0 "$program_pid" 2>/dev/null || fail "the process that was started has ended"
[ "$(stat -L -c %d:%i "/proc/$program_pid/exe")" = "$(stat -c %d:%i "$program")" ] ||
  fail "the restarted process runs \"$(readlink "/proc/$program_pid/exe")\", not the file" \
    "installed at $program"
cmp -s "/proc/$program_pid/cmdline" <(printf '%s\0' "$program" "${arguments[@]}") ||
  fail "the restart changed the arguments: $(tr '\0' ' ' <"/proc/$program_pid/cmdline")"
feeds=$(feed_reads)
[ "$feeds" = 2 ] || fail "the feed was read $feeds times, not twice (before and after the restart)"
# The new image keeps none of the old one's own sockets, pipes or shared memory (its WebKit
# processes', its session bus connection).
kept=$(comm -12 <(echo "$old_channels") <(program_channels))
[ -z "$kept" ] || fail "the restarted program still holds the old run's channels:" $kept
echo "updated: $program is the signed package, the old one kept as yelt.previous;" \
  "process $program_pid runs it with the same arguments and shows version $new_version"

old_webkit_gone() { ! any_still_running "$old_webkit"; }
wait_until 60 old_webkit_gone ||
  fail "WebKit processes of the old release still run 60 s after the restart: $old_webkit"
new_webkit=$(webkit_processes)
grep -q . <<<"$new_webkit" || fail "the new release runs no WebKit process"
echo "no WebKit process of the old release is left"

expect_quit_on_sigterm "the new release"
echo "e2e_updater_restart: all checks passed"
