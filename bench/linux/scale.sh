#!/usr/bin/env bash
# The collector's cost per sample as a network namespace carries 1, 100 and
# 600 interfaces and the machine a few hundred loop devices, beside the floor
# and psutil. Needs the superuser (namespaces, veth pairs, loop devices).
# Usage: bench/linux/scale.sh [rounds] [sizes]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ $(id -u) -ne 0 ]]; then
  echo "bench/linux/scale.sh: skipped, it needs the superuser to make namespaces, veth pairs and loop devices" >&2
  exit 0
fi
if ! /usr/bin/python3 -c 'import psutil' 2>/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3-psutil
fi
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target pendra-sensors pendra_floor pendra_preadfloor pendra_statonce pendra_listfloor
exec /usr/bin/python3 bench/linux/scale.py build build/bench/pendra_floor "${1:-3}" "${2:-1:0,100:100,600:300}"
