#!/usr/bin/env bash
# Installs the OpenID provider the sign-in tests run against into a build directory:
#   install_packages.sh <source folder> <install folder>
# Copies package.json, the lock file and provider.mjs there and runs `npm ci` from the lock,
# preferring npm's cache to the registry, and links <install folder>/node to the Node that runs
# the provider. When the installed packages already match the lock nothing is fetched, so a
# built tree tests offline.
set -euo pipefail
source_dir=$1
install_dir=$2

# oidc-provider 9 uses URL.parse and crypto.hash, which Node has had since 20.18. When the
# machine's Node is older (Debian 12's is 18), this Node release comes from the npm registry
# (the package `node`, which fetches the build for this machine) into the install folder.
node_release=22.23.3

supports_provider() {  # <node executable>
  "$1" -e 'const [major, minor] = process.versions.node.split(".").map(Number);
           process.exit(major > 20 || (major === 20 && minor >= 18) ? 0 : 1)' 2>/dev/null
}

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "node or npm is missing: scripts/bootstrap.sh installs them" >&2
  exit 1
fi

mkdir -p "$install_dir"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$source_dir/provider.mjs" \
  "$install_dir/"
cd "$install_dir"

node=$(command -v node)
if ! supports_provider "$node"; then
  runtime="$install_dir/node-runtime"
  node="$runtime/node_modules/node/bin/node"
  if [ "$("$node" --version 2>/dev/null)" != "v$node_release" ]; then
    echo "the machine's Node is $(node --version); installing Node $node_release from npm"
    rm -rf "$runtime"
    mkdir -p "$runtime"
    npm install --prefix "$runtime" --no-save --prefer-offline --no-audit --no-fund \
      --loglevel=error "node@$node_release"
  fi
  if ! supports_provider "$node"; then
    echo "the Node installed from npm ($node) does not run or is older than 20.18" >&2
    exit 1
  fi
fi
# The sign-in tests run the provider with this link: always the Node approved here.
ln -sfn "$node" node

stamp=node_modules/.yelt-installed-lock
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
npm ci --prefer-offline --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
