#!/usr/bin/env bash
# Resident memory of a stream over many samples: runs the collector on a
# simulated machine with no pause and reads its VmRSS as lines arrive.
# Usage: bench/stream_memory.sh [samples] [machine]
set -euo pipefail
cd "$(dirname "$0")/.."
samples=${1:-100000}
machine=${2:-examples/machines/macbook-pro-m2.json}
python3 - "$samples" "$machine" <<'PY'
import os, subprocess, sys
samples, machine = int(sys.argv[1]), sys.argv[2]
proc = subprocess.Popen(["build/pendra-sensors", "--watch", "0"], stdout=subprocess.PIPE,
                        env={**os.environ, "PENDRA_MACHINE": machine})
def rss_kib():
    with open(f"/proc/{proc.pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
marks = sorted({100, 1000, 10000, samples // 2, samples})
n = 0
for line in proc.stdout:
    n += 1
    if n in marks:
        print(f"after {n:>7} lines: VmRSS {rss_kib()} KiB", flush=True)
    if n >= samples:
        break
proc.kill()
proc.wait()
PY
