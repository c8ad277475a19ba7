#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          libnl-3-dev libnl-genl-3-dev
          libsystemd-dev dbus python3-dbusmock libasio-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian, with its own npm: only the commands matter.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The schema validator and the TypeScript compiler, exactly as locked.
if [[ ! -d tests/schema/node_modules/ajv || ! -d tests/schema/node_modules/typescript ]]; then
  (cd tests/schema && npm ci --no-audit --no-fund --loglevel=error)
fi
# The add-on's Node-API headers, exactly as locked.
if [[ ! -f bridge/node_modules/node-addon-api/napi.h || ! -f bridge/node_modules/node-api-headers/include/node_api.h ]]; then
  (cd bridge && npm ci --no-audit --no-fund --loglevel=error)
fi
