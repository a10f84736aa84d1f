#!/usr/bin/env bash
# A page that is still there is asked before every quit and close, and the program's own page runs
# in the main window only. The probe page (tests/e2e/page_stays_probe) needs a few seconds to
# flush once it hears the quit or close request, on a private session bus and keyring; the
# outside site (page_stays_server.py) serves on
# loopback, its https side under an authority that only the program trusts (bound over the
# system's certificate folder in a mount namespace of the program's own).
# 1. The page follows links that never replace it: an attachment, an <a download> to http, an
#    answer 204, an address that never answers and one that refuses the connection. After each one, SIGTERM and the close button
#    are both held for the page (it hears them and the program keeps running). Then the page
#    flushes on SIGTERM, following an attachment link in the middle of the flush; the program
#    ends with 0 only once the page has finished the quit.
# 2. The next start finds that save; the page flushes on the close button the same way.
# 3. The next start finds that save. Main runs a script of the program's own origin; then a
#    consent window opens, and its page asks for the same script (which main's load left in the
#    web process's memory cache), opens the program's own page in a window of its own, follows a
#    link to it into a new window and then goes there itself: it gets no script, the link opens no
#    window, its own navigation never starts (the page is not asked to unload), and nothing gets
#    the page or the bridge (no page of the program shows there, no call from there is answered);
#    main's own calls are answered as before, and main gets the script again. Main is destroyed
#    while the consent window is open: the program ends with 0 within a few seconds.
#   e2e_page_stays.sh <page stays probe program> <version>
set -euo pipefail

program=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

if [ "$(id -u)" != 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "SKIP: needs root and mount namespaces to trust the test's authority in the program alone"
  exit 77
fi

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"
# A keyring of the desktop's own, unlocked, on its session bus: the workspace commands open the
# credential vault.
printf %s throwaway-test-password |
  gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.log" 2>&1 ||
  fail "the keyring daemon did not start"

# The probe page names these ports, and the next one as where nothing listens.
http_port=14731
https_port=14732
hold_port_lock page-stays-port "ports $http_port and $https_port"

keys="$work/keys"
# shellcheck source=test_authority.sh
source "$here/test_authority.sh"
make_test_authority "$keys" "Yelt page test authority"

log="$work/server-requests.log"
: >"$log"
start_server 10 /usr/bin/python3 "$here/page_stays_server.py" "$http_port" "$https_port" \
  "$keys/server.crt" "$keys/server.key" "$log" "$work/server.ready"

exports="$HOME/Downloads/Yelt exports"
runs=0
start_program() {
  runs=$((runs + 1))
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare --mount --propagation private \
    sh -c 'mount --bind "$1" /etc/ssl/certs && exec "$2"' sh "$work/certs" "$program" \
    >"$work/run-$runs.log" 2>&1 &
  program_pid=$!
  started+=("$program_pid")
  "${a11y[@]}" wait-text "page stays probe ready" 120 >/dev/null ||
    fail "the probe page did not say it was ready within 120 s (run $runs)"
}

expect_line() {  # <line> [seconds]
  "${a11y[@]}" wait-text "$1" "${2:-60}" >/dev/null || fail "the page reported no \"$1\""
}

served() {  # <request line>: whether the site has had that request
  grep -qxF "$1" "$log"
}

wait_for_request() {  # <request line>
  wait_until 60 served "$1" || fail "the site never had the request \"$1\""
}

quit_signal() {  # <what>: SIGTERM to the program, which must still be running
  kill -TERM "$program_pid" 2>/dev/null || { wait_for_end 1; fail "$1: the program had ended (status $status)"; }
}

# The page flushes for five seconds once it hears <request>, following an attachment link after
# two; the program must still be running after that link, and end with 0 once the page has
# finished the quit. Whether the flush was whole shows at the next start, which loads its save.
expect_flush_then_end() {  # <request>
  wait_for_request "GET /attachment?during-flush=$1"
  expect_running "the attachment link followed while the page flushed after the $1 request"
  expect_end "the page finished the quit after the $1 request" 30
}

# 1. Links that do not replace the page; after each, SIGTERM and the close button are held.
start_program
expect_line "loaded: nothing"
round=0
for link in "Attachment link:GET /attachment" "Download link:GET /file.bin" \
  "No content:GET /no-content" "Never answers:GET /hang" "Refused address:"; do
  round=$((round + 1))
  press "${link%%:*}"
  if [ -n "${link#*:}" ]; then
    wait_for_request "${link#*:}"
    sleep 1
  else
    sleep 3  # a refused connection fails at once
  fi
  quit_signal "after the ${link%%:*}"
  expect_line "quit heard $round"
  press Close
  expect_line "close heard $round"
  sleep 1
  expect_running "after the ${link%%:*} and a held SIGTERM and close"
  echo "${link%%:*}: the page stayed; SIGTERM and the close button were held for it"
done
press "Flush on quit"
expect_line "will flush"
quit_signal "after the links"
expect_flush_then_end quit
echo "SIGTERM: held until the page flushed (an attachment link followed during it) and finished, status 0"

# 2. The save is there at the next start; the close button waits for the page's flush too.
start_program
expect_line "loaded: saved on quit"
press "Flush on quit"
expect_line "will flush"
press Close
expect_flush_then_end close
echo "close button: held until the page flushed and finished, status 0; the save of the SIGTERM was loaded"

# 3. The program's own page in a consent window and the windows it opens; main destroyed beside
#    them.
start_program
expect_line "loaded: saved on close"
press "Open consent"
expect_line "own script before consent: ran"
wait_for_request "GET /report?step=consent-loaded"
script_reported() { grep -q '^GET /report?step=own-script-' "$log"; }
wait_until 60 script_reported || fail "the consent page did not say whether the program's script loaded"
script=$(grep -o '^GET /report?step=own-script-.*' "$log" | head -n1)
[ "${script##*-}" = refused ] ||
  fail "the consent page got a script of the program's own origin (own-script-${script##*-})"
# The control: a link into a new window works there, so the next one is refused, not lost.
wait_for_request "GET /report?step=link-window-loaded"
wait_for_request "GET /report?step=own-link-followed"
wait_for_request "GET /report?step=navigating"
sleep 5
if "${a11y[@]}" has-text "page at ?from="; then
  fail "the program's page showed outside the main window: $("${a11y[@]}" wait-text "page at ?from=" 1)"
fi
stray=$(find "$exports" -name 'stray-*' 2>/dev/null || true)
[ -z "$stray" ] || fail "a call from outside the main window was answered: $stray"
wait_for_request "GET /report?step=consent-still-here"
# A navigation to the program's page is stopped before it starts, whatever would become of its
# request: the consent page is never asked to unload, and the link opens no window.
served "GET /report?step=consent-leaving" &&
  fail "the consent window's navigation to the program's page went ahead (its page was asked to unload)"
windows=$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | wc -l || true)
[ "$windows" = 4 ] ||
  fail "$windows windows, not 4 (main, the consent window, and the windows its script and its outside link opened): the link to the program's page opened one?"
press "Ask version"
expect_line "version $version"
# The script the consent page was refused is there for the program's own page.
press "Load own script"
expect_line "own script after consent: ran"
echo "consent window and the windows it opened: no script or page of the program, no bridge, no window for its link; main's calls answered"
press "Destroy main"
expect_end "main destroyed while a consent window was open" 15
echo "main destroyed beside a consent window: status 0"
echo "e2e_page_stays: all checks passed"
