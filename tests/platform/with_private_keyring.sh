#!/usr/bin/env bash
# Runs a test program against a Secret Service of its own: a private D-Bus session bus with
# gnome-keyring-daemon, unlocked with a throwaway password, in a throwaway HOME and XDG
# directories. Nothing reaches the user's own session bus or keyring, and it works where there
# is no session at all (CI as root). The password is handed to the tests too
# (YELT_PRIVATE_KEYRING_PASSWORD), so that they can unlock the keyring again after locking it.
#
#   with_private_keyring.sh <test program> [arguments...]
#
# The program is first run against a bus address where nothing listens (tests named
# Unreachable*), then inside the private session (every other test).
set -euo pipefail

program=$1
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/yelt-keyring-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"

password=throwaway-test-password
isolated_env=(
  env -i
  "PATH=$PATH"
  "HOME=$work/home"
  "XDG_DATA_HOME=$work/data"
  "XDG_CONFIG_HOME=$work/config"
  "XDG_CACHE_HOME=$work/cache"
  "XDG_RUNTIME_DIR=$work/runtime"
  "YELT_PRIVATE_KEYRING=$work"
  "YELT_PRIVATE_KEYRING_PASSWORD=$password"
)
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!name:-}" ]; then isolated_env+=("$name=${!name}"); fi
done

"${isolated_env[@]}" "DBUS_SESSION_BUS_ADDRESS=unix:path=$work/runtime/no-bus" \
  "$program" --gtest_filter='Unreachable*' "$@"

# Inside the private bus: start the keyring (it reads the password from standard input and
# creates and unlocks a fresh login keyring), then run the tests. The bus and with it the
# keyring daemon end when the inner shell ends.
"${isolated_env[@]}" dbus-run-session -- bash -c '
  set -euo pipefail
  printf %s "$YELT_PRIVATE_KEYRING_PASSWORD" |
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"
' inner "$program" --gtest_filter='-Unreachable*' "$@"
