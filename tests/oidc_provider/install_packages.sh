#!/usr/bin/env bash
# Installs the OpenID provider the sign-in tests run against into a build directory:
#   install_packages.sh <source folder> <install folder>
# Copies package.json, the lock file and provider.mjs there and runs `npm ci` from the lock,
# preferring npm's cache to the registry. When the installed packages already match the lock
# nothing is fetched, so a built tree tests offline.
set -euo pipefail
source_dir=$1
install_dir=$2

# oidc-provider 9 uses URL.parse and crypto.hash, which Node has had since 20.18 (Debian 12's
# nodejs is 18 and cannot run it).
if ! node -e 'const [major, minor] = process.versions.node.split(".").map(Number);
              process.exit(major > 20 || (major === 20 && minor >= 18) ? 0 : 1)'; then
  echo "oidc-provider 9 needs Node 20.18 or later; this machine has $(node --version)" >&2
  exit 1
fi

mkdir -p "$install_dir"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$source_dir/provider.mjs" \
  "$install_dir/"
cd "$install_dir"

stamp=node_modules/.yelt-installed-lock
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "npm is missing: scripts/bootstrap.sh installs it" >&2
  exit 1
fi
npm ci --prefer-offline --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
