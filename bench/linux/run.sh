#!/usr/bin/env bash
# The collector against its peers on this machine: builds the floor, makes
# sure psutil is there (benchmarks only; the tests do not need it), runs
# the comparison. Usage: bench/linux/run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! /usr/bin/python3 -c 'import psutil' 2>/dev/null; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends python3-psutil
fi
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target pendra-sensors pendra_floor
exec /usr/bin/python3 bench/linux/compare.py build build/bench/pendra_floor "${1:-7}"
