"""The peer: the collector's readings taken with psutil, one JSON line per
sample. Usage: psutil_sample.py [samples] (0: endless)."""
import json
import sys
import time

import psutil

samples = int(sys.argv[1]) if len(sys.argv) > 1 else 1
prev = None
n = 0
while samples == 0 or n < samples:
    n += 1
    cpus = psutil.cpu_times(percpu=True)
    if prev and len(prev) == len(cpus):
        cores = []
        for a, b in zip(prev, cpus):
            total = sum(b) - sum(a)
            cores.append(0 if total <= 0 else 100 * (1 - (b.idle - a.idle) / total))
    else:
        cores = [0] * len(cpus)
    prev = cpus
    vm = psutil.virtual_memory()
    swap = psutil.swap_memory()
    disk = psutil.disk_io_counters()
    usage = psutil.disk_usage("/")
    nics = psutil.net_io_counters(pernic=True)
    with open("/proc/net/route") as f:
        route = [l.split() for l in f.readlines()[1:]]
    iface = next((r[0] for r in route if len(r) > 2 and r[1] == "00000000"), "")
    addrs = psutil.net_if_addrs().get(iface, [])
    ip = next((a.address for a in addrs if a.family == 2), "")
    temps = psutil.sensors_temperatures()
    fans = psutil.sensors_fans()
    battery = psutil.sensors_battery()
    line = {
        "uptimeSec": time.time() - psutil.boot_time(),
        "cores": cores,
        "load": psutil.getloadavg()[0],
        "memory": [vm.total, vm.active, vm.cached, swap.used],
        "disk": [disk.read_bytes, disk.write_bytes, usage.free, usage.total] if disk else [],
        "network": [sum(c.bytes_recv for k, c in nics.items() if k != "lo"), sum(c.bytes_sent for k, c in nics.items() if k != "lo"), iface, ip],
        "temps": {k: [t.current for t in v] for k, v in temps.items()},
        "fans": {k: [f.current for f in v] for k, v in fans.items()},
        "battery": battery.percent if battery else None,
    }
    sys.stdout.write(json.dumps(line) + "\n")
    sys.stdout.flush()
