#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (on a Mac, through
# scripts/setup-macos.sh). Safe to run again.
#   setup.sh          everything: the build's part and the tests' part
#   setup.sh build    only what configuring the tree and building the collector need
set -euo pipefail
cd "$(dirname "$0")/.."
part=${1:-all}
case $part in
  all | build) ;;
  *) echo "setup.sh: unknown part $part (use: build, or nothing for everything)" >&2; exit 2 ;;
esac

# What configuring the tree and building pendra-sensors need.
build_packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev
                libnl-3-dev libnl-genl-3-dev libsystemd-dev
                # --listen's HTTP server (Boost.Beast, header-only), and Boost.Asio
                libboost-dev)
# What only the tests, the benchmarks and the other programs' checks need.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev
               dbus python3-dbusmock
               # the macOS cross-check's compiler and linker (its C++ library it unpacks
               # itself), and GoogleTest's sources, which it builds for macOS
               clang-16 lld-16 llvm-16 googletest
               # the launchd property list's check
               libplist-utils
               # the metrics tests' real tools and parser
               prometheus prometheus-node-exporter python3-prometheus-client)
packages=("${build_packages[@]}")
[[ $part == all ]] && packages+=("${test_packages[@]}")
# A Mac takes the same tools from Homebrew instead.
if [[ $(uname -s) == Darwin ]]; then
  bash scripts/setup-macos.sh "$part"
  packages=()
fi
missing=()
# (Written so that the Bash 3 of macOS takes an empty list under set -u.)
for p in ${packages[@]+"${packages[@]}"}; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ $part == all ]]; then
  # Node.js may come from elsewhere than Debian, with its own npm: only the commands matter.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
echo "setup.sh ($part): ${#packages[@]} Debian packages wanted, ${#missing[@]} missing${missing[*]+: ${missing[*]}}"
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  # Prometheus and node_exporter are servers: their packages start them at
  # once, which fails where no service manager runs (and is not wanted where
  # one does; the tests start their own). A policy that refuses every start
  # stands for the install only, unless the machine has one of its own.
  policy=/usr/sbin/policy-rc.d
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    trap '$sudo rm -f "$policy"' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[[ $part == build ]] && exit 0

# The schema validator and the TypeScript compiler, exactly as locked.
if [[ ! -d tests/schema/node_modules/ajv || ! -d tests/schema/node_modules/typescript ]]; then
  (cd tests/schema && npm ci --no-audit --no-fund --loglevel=error)
fi
# The Darwin C library headers for the macOS cross-check (350 MB) are
# installed by scripts/check-darwin.sh itself, while the other builds run.
# The add-on's Node-API headers, exactly as locked.
if [[ ! -f bridge/node_modules/node-addon-api/napi.h || ! -f bridge/node_modules/node-api-headers/include/node_api.h ]]; then
  (cd bridge && npm ci --no-audit --no-fund --loglevel=error)
fi
