"""Processor time per sample of the collector against psutil and against
the floor, one-shot cost, and resident memory over a long stream, all on
this machine in one run. Medians of repeated runs; processor time from the
child's rusage (user + system), which a busy shared machine disturbs far
less than wall time. Usage: compare.py build-dir floor-program [rounds] [--no-rss]"""
import os
import statistics
import subprocess
import sys
import time

from measure import per_sample

build, floor = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
here = os.path.dirname(os.path.abspath(__file__))
env = {k: v for k, v in os.environ.items() if k != "PENDRA_MACHINE"}
collector = os.path.join(build, "pendra-sensors")
# Debian's interpreter, where python3-psutil lives.
psutil_cmd = ["/usr/bin/python3", os.path.join(here, "psutil_sample.py")]

peers = {
    "pendra-sensors": ([collector, "--watch", "0"], [collector]),
    "psutil": (psutil_cmd + ["0"], psutil_cmd + ["1"]),
    "floor": ([floor, "0"], [floor, "1"]),
}


def one_shot(cmd):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, env=env)
    _, _, usage = os.wait4(proc.pid, 0)
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime


def rss_over_stream(samples):
    proc = subprocess.Popen([collector, "--watch", "0"], stdout=subprocess.PIPE, env=env)
    marks, out, n = sorted({100, 1000, 10000, samples}), [], 0
    for _ in proc.stdout:
        n += 1
        if n in marks:
            with open(f"/proc/{proc.pid}/status") as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            out.append((n, rss))
        if n >= samples:
            break
    proc.kill()
    proc.wait()
    return out


results = {}
for r in range(rounds):
    for name, (stream, once) in peers.items():
        # Peers take turns within a round, so a busy spell of the machine
        # falls on all of them alike.
        results.setdefault(name, {"sample": [], "wall": [], "cpu": []})
        results[name]["sample"].append(per_sample(stream, env=env))
        for _ in range(5):
            wall, cpu = one_shot(once)
            results[name]["wall"].append(wall)
            results[name]["cpu"].append(cpu)

med = {n: {k: statistics.median(v) for k, v in d.items()} for n, d in results.items()}
print(f"{'':16} {'CPU/sample':>12} {'one-shot wall':>14} {'one-shot CPU':>13}")
for name, m in med.items():
    print(f"{name:16} {m['sample'] * 1e6:9.1f} us {m['wall'] * 1e3:11.2f} ms {m['cpu'] * 1e3:10.2f} ms")
ours = med["pendra-sensors"]["sample"]
print(f"psutil / pendra-sensors CPU per sample: {med['psutil']['sample'] / ours:.1f}x")
print(f"pendra-sensors / floor CPU per sample:  {ours / med['floor']['sample']:.2f}x")
if len(sys.argv) <= 4 or sys.argv[4] != "--no-rss":
    for n, rss in rss_over_stream(100000):
        print(f"pendra-sensors after {n:>6} samples: VmRSS {rss} KiB")
