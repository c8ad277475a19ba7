"""Processor time of one-shot runs, in pairs taken in turn, run where the
programs are to be measured (inside a namespace: `ip netns exec NS python3
oneshot.py ...`, so that the namespace's own entry is not counted).
Usage: oneshot.py runs program-a [args] -- program-b [args]
Prints one JSON object: the processor seconds of every run of each."""
import json
import os
import subprocess
import sys


def cpu(cmd):
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, _, usage = os.wait4(proc.pid, 0)
    return usage.ru_utime + usage.ru_stime


runs = int(sys.argv[1])
split = sys.argv.index("--")
a, b = sys.argv[2:split], sys.argv[split + 1:]
out = {"a": [], "b": []}
for _ in range(runs):
    out["a"].append(cpu(a))
    out["b"].append(cpu(b))
print(json.dumps(out))
