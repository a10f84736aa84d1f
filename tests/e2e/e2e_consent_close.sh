#!/usr/bin/env bash
# A consent window's page closes its own window with window.close(). The return probe page
# (tests/e2e/return_probe) opens a consent window on the test's loopback site
# (return_server.py), whose https side is under an authority that only the program trusts
# (bound over the system's certificate folder in a mount namespace of the program's own); the
# consent page says it is there and closes its window. The window must go, the program and its
# main window must stay, and the quit must still be asked of main's page.
#   e2e_consent_close.sh <return probe program>
set -euo pipefail

program=$1
here=$(cd "$(dirname "$0")" && pwd)
a11y=(/usr/bin/python3 "$here/a11y_probe.py")

if [ "$(id -u)" != 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "SKIP: needs root and mount namespaces to trust the test's authority in the program alone"
  exit 77
fi

# shellcheck source=private_desktop.sh
source "$here/private_desktop.sh"
# shellcheck source=return_probe.sh
source "$here/return_probe.sh"

# The probe page names these ports.
http_port=14741
https_port=14742
hold_port_lock return-port "ports $http_port and $https_port"

keys="$work/keys"
# shellcheck source=test_authority.sh
source "$here/test_authority.sh"
make_test_authority "$keys" "Yelt return test authority"

log="$work/server-requests.log"
: >"$log"
start_server 10 /usr/bin/python3 "$here/return_server.py" "$http_port" "$log" "$work/server.ready" \
  "$https_port" "$keys/server.crt" "$keys/server.key"

served() { grep -qxF "$1" "$log"; }  # <request line>: whether the site has had that request
consent_window() {
  { xdotool search --name "^Connect your account\$" 2>/dev/null || true; } | head -n1
}
consent_open() { [ -n "$(consent_window)" ]; }
consent_gone() { [ -z "$(consent_window)" ]; }

# shellcheck disable=SC2016  # expanded by the inner shell
start_program unshare --mount --propagation private \
  sh -c 'mount --bind "$1" /etc/ssl/certs && exec "$2"' sh "$work/certs"
press "Open consent"
wait_until 60 served "GET /report?step=consent-loaded" || fail "the consent page never loaded"
consent_open || fail "no consent window is open while its page runs"
wait_until 60 served "GET /report?step=closing" || fail "the consent page never came to its close"
wait_until 10 consent_gone ||
  fail "the consent window was still open 10 s after its page called window.close()"
expect_running "the consent window closed itself"
"${a11y[@]}" has-text "return probe ready: navigate" ||
  fail "main's page is gone after the consent window closed itself"
echo "window.close() in the consent window: the window closed, the program and main stayed"

kill -TERM "$program_pid"
expect_asked_and_flushed quit "SIGTERM after the consent window closed itself"
echo "then SIGTERM: main's page was asked and flushed, status 0"
echo "e2e_consent_close: all checks passed"
