#!/usr/bin/env bash
# Installs the Debian packages that building and testing Yelt need, when any are missing.
# Idempotent: runs apt-get update only when something has to be installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libasio-dev
  libssl-dev libcurl4-openssl-dev libbrotli-dev brotli
  libglib2.0-dev libsecret-1-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcpp-httplib-dev
  clang-14 libclang-rt-14-dev clang-format-14
  xvfb xauth x11-utils imagemagick python3-gi gir1.2-atspi-2.0 at-spi2-core
  dbus dbus-x11 gnome-keyring libsecret-tools
  minisign openssl
  xdotool strace
)

# Node and npm run the OpenID provider of the sign-in tests (tests/oidc_provider). Debian's
# packages are installed only when the commands are missing: a machine that has Node from
# elsewhere (NodeSource, say) keeps it, since Debian's npm cannot be installed beside it.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
