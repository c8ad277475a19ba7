"""What a sample costs as the machine carries more devices that are not
counted: a network namespace of its own with 1, 100 and 600 interfaces (one
end of a veth pair each, the other ends in a second namespace; the default
route through the first), and loop devices added beside the machine's own
disks. At each size, in turn: the collector, the floor and psutil, processor
time per sample, medians of the rounds.
Then, at each size, in pairs taken in turn: a sample of the collector
against the kernel's own work (pendra_preadfloor: the same files re-read,
nothing parsed), the one-shot collector against a C program that reads
/proc/stat once (pendra_statonce), the kernel's listings at start alone
(pendra_listfloor) and the stream's resident memory; at the largest size,
a sample while one uncounted interface goes down and up without pause
against one while all is quiet.
Usage (root): scale.py build-dir floor-program [rounds] [sizes] where sizes
is a list of interfaces:loop-devices pairs, 1:0,100:100,600:300 by default."""
import atexit
import json
import shutil
import signal
import tempfile
import fcntl
import os
import statistics
import subprocess
import sys

from measure import per_sample

LOOP_CTL_ADD, LOOP_CTL_REMOVE = 0x4C80, 0x4C81
FIRST_LOOP = 4000  # far above the numbers the machine hands out itself

build, floor = sys.argv[1], sys.argv[2]
preadfloor = os.path.abspath(os.path.join(os.path.dirname(floor), "pendra_preadfloor"))
statonce = os.path.abspath(os.path.join(os.path.dirname(floor), "pendra_statonce"))
listfloor = os.path.abspath(os.path.join(os.path.dirname(floor), "pendra_listfloor"))
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
sizes = [tuple(int(x) for x in s.split(":")) for s in (sys.argv[4] if len(sys.argv) > 4 else "1:0,100:100,600:300").split(",")]
here = os.path.dirname(os.path.abspath(__file__))
ns, peer = f"pendra-scale-{os.getpid()}", f"pendra-scale-peer-{os.getpid()}"
env = {k: v for k, v in os.environ.items() if k not in ("PENDRA_MACHINE", "PENDRA_LINUX_ROOT")}
# Measured as installed: a copy, written in one go as `cmake --install`
# writes it. The linker's own output file, written piece by piece, takes
# the kernel measurably longer to map at each start (about 8 % of a
# one-shot here).
installed = tempfile.mkdtemp(prefix="pendra-scale-")
atexit.register(shutil.rmtree, installed, True)
collector = os.path.join(installed, "pendra-sensors")
shutil.copy2(os.path.join(build, "pendra-sensors"), collector)
psutil_cmd = ["/usr/bin/python3", os.path.join(here, "psutil_sample.py"), "0"]
inside = ["ip", "netns", "exec", ns]
peers = {
    "pendra-sensors": (inside + [collector, "--watch", "0"], 100, 2100),
    "floor": (inside + [os.path.abspath(floor), "0"], 100, 2100),
    "psutil": (inside + psutil_cmd, 20, 220),  # 20 ms a sample at 600 interfaces
}


def ip_batch(where, lines):
    subprocess.run(["ip", "-n", where, "-batch", "-"], input="\n".join(lines) + "\n", text=True, check=True)


def set_up(interfaces):
    subprocess.run(["ip", "netns", "add", ns], check=True)
    subprocess.run(["ip", "netns", "add", peer], check=True)
    ip_batch(ns, [f"link add v{i} type veth peer name p{i} netns {peer}" for i in range(interfaces)])
    ip_batch(ns, ["link set lo up"] + [f"link set v{i} up" for i in range(interfaces)])
    ip_batch(peer, [f"link set p{i} up" for i in range(interfaces)] + ["addr add 10.203.0.1/24 dev p0"])
    ip_batch(ns, ["addr add 10.203.0.2/24 dev v0", "route add default via 10.203.0.1"])


def tear_down():
    for name in (ns, peer):
        subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)


def add_loops(count):
    """Loop devices without backing files, as many as the kernel lets us add;
    returns the numbers added, to remove exactly those."""
    added = []
    fd = os.open("/dev/loop-control", os.O_RDWR | os.O_CLOEXEC)
    try:
        for n in range(FIRST_LOOP, FIRST_LOOP + count):
            try:
                fcntl.ioctl(fd, LOOP_CTL_ADD, n)
                added.append(n)
            except OSError:
                pass
    finally:
        os.close(fd)
    return added


def remove_loops(numbers):
    fd = os.open("/dev/loop-control", os.O_RDWR | os.O_CLOEXEC)
    try:
        for n in numbers:
            try:
                fcntl.ioctl(fd, LOOP_CTL_REMOVE, n)
            except OSError:
                pass
    finally:
        os.close(fd)


def whole_disk():
    """The first disk the collector counts: one outside devices/virtual."""
    for name in sorted(os.listdir("/sys/block")):
        if "devices/virtual/" not in os.readlink(f"/sys/block/{name}"):
            return name
    return None


def one_shots(runs, a, b):
    text = subprocess.run(inside + ["/usr/bin/python3", os.path.join(here, "oneshot.py"), str(runs)] + a + ["--"] + b,
                          capture_output=True, text=True, check=True, env=env).stdout
    return json.loads(text)


def listings():
    """Processor seconds of one pass of the kernel's listings at start."""
    text = subprocess.run(inside + [listfloor, "200"], capture_output=True, text=True, check=True, env=env).stdout
    return float(text.split()[0]) * 1e-6


def stream_rss(lines):
    proc = subprocess.Popen(inside + [collector, "--watch", "0"], stdout=subprocess.PIPE, env=env)
    for _ in range(lines):
        if not proc.stdout.readline():
            break
    with open(f"/proc/{proc.pid}/status") as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    proc.kill()
    proc.wait()
    proc.stdout.close()
    return rss


def flapping(iface):
    """An uncounted interface going down and up without pause, until killed."""
    return subprocess.Popen(inside + ["sh", "-c", f"while :; do ip link set {iface} down; ip link set {iface} up; done"],
                            start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def counted(path):
    try:
        return len(os.listdir(path))
    except OSError:
        return 0


table = []
for interfaces, loops in sizes:
    loop_numbers = []
    try:
        set_up(interfaces)
        if loops:
            try:
                loop_numbers = add_loops(loops)
            except OSError as e:
                print(f"no loop devices could be added ({e}); measuring without them", file=sys.stderr)
        netns_ifaces = len(subprocess.run(inside + ["ls", "/sys/class/net"], capture_output=True, text=True).stdout.split())
        results = {name: [] for name in peers}
        for _ in range(rounds):
            # Peers take turns within a round, so a busy spell of the machine
            # falls on all of them alike.
            for name, (cmd, short, long) in peers.items():
                results[name].append(per_sample(cmd, short, long, env))
        med = {name: statistics.median(v) for name, v in results.items()}
        # Pairs, each taken in turn within one round, against the kernel's own
        # work, a C program's start-up, quiet and flapping.
        pairs = {"sample": [], "preadfloor": [], "oneshot": [], "statonce": [], "listings": [], "quiet": [], "flapping": []}
        disk = whole_disk()
        for _ in range(rounds):
            pairs["sample"].append(per_sample(peers["pendra-sensors"][0], 100, 2100, env))
            pairs["preadfloor"].append(per_sample(inside + [preadfloor, "0", "v0", disk], 100, 2100, env))
            shots = one_shots(11, [collector], [statonce])
            pairs["oneshot"].append(statistics.median(shots["a"]))
            pairs["statonce"].append(statistics.median(shots["b"]))
            pairs["listings"].append(listings())
            if interfaces > 1 and (interfaces, loops) == sizes[-1]:
                pairs["quiet"].append(per_sample(peers["pendra-sensors"][0], 100, 2100, env))
                flap = flapping(f"v{interfaces - 1}")
                try:
                    pairs["flapping"].append(per_sample(peers["pendra-sensors"][0], 100, 2100, env))
                finally:
                    os.killpg(flap.pid, signal.SIGKILL)
                    flap.wait()
        rss = stream_rss(10000)
        table.append((interfaces, len(loop_numbers), netns_ifaces, counted("/sys/block"), med, results, pairs, rss))
    finally:
        remove_loops(loop_numbers)
        tear_down()

print(f"{'interfaces':>10} {'loops':>6} {'in /sys':>12} {'pendra-sensors':>15} {'floor':>10} {'psutil':>10} {'ours/floor':>10} {'ours/size 1':>11}")
base = table[0][4]["pendra-sensors"]
for interfaces, loops, netns_ifaces, blocks, med, *_ in table:
    ours = med["pendra-sensors"]
    print(f"{interfaces:>10} {loops:>6} {netns_ifaces:>5} net {blocks:>3} blk {ours * 1e6:12.1f} us {med['floor'] * 1e6:7.1f} us "
          f"{med['psutil'] * 1e6:7.0f} us {ours / med['floor']:9.2f}x {ours / base:10.2f}x")
print("rounds (us):")
for interfaces, loops, _, _, _, results, *_ in table:
    print(f"  {interfaces}:{loops} " + "  ".join(f"{n} " + "/".join(f"{v * 1e6:.0f}" for v in r) for n, r in results.items()))


def ratio(pairs, a, b):
    """The median of the rounds' ratios, each pair taken in one round."""
    return statistics.median(x / y for x, y in zip(pairs[a], pairs[b]))


print("pairs, medians of the rounds (pendra-sensors against pendra_preadfloor per sample, one-shot against pendra_statonce;")
print("listings: the kernel's listings at start alone, pendra_listfloor; by them: the one-shot at the smallest size and the")
print("listings' growth since, against it):")
print(f"{'interfaces':>10} {'sample':>9} {'preadfloor':>10} {'ratio':>6} {'one-shot':>9} {'statonce':>9} {'ratio':>6} "
      f"{'÷ smallest':>10} {'listings':>9} {'by them':>7} {'stream RSS':>10}")
base_shot = statistics.median(table[0][6]["oneshot"])
base_listings = statistics.median(table[0][6]["listings"])
for interfaces, loops, _, _, _, _, pairs, rss in table:
    shot = statistics.median(pairs["oneshot"])
    listed = statistics.median(pairs["listings"])
    print(f"{interfaces:>10} {statistics.median(pairs['sample']) * 1e6:6.1f} us {statistics.median(pairs['preadfloor']) * 1e6:7.1f} us "
          f"{ratio(pairs, 'sample', 'preadfloor'):5.2f}x {shot * 1e3:6.2f} ms {statistics.median(pairs['statonce']) * 1e3:6.2f} ms "
          f"{ratio(pairs, 'oneshot', 'statonce'):5.2f}x {shot / base_shot:9.2f}x {listed * 1e6:6.0f} us "
          f"{(base_shot + listed - base_listings) / base_shot:6.2f}x {rss:7d} KiB")
    if pairs["flapping"]:
        print(f"{'':>10} one uncounted interface flapping: {statistics.median(pairs['flapping']) * 1e6:.1f} us against "
              f"{statistics.median(pairs['quiet']) * 1e6:.1f} us quiet, {ratio(pairs, 'flapping', 'quiet'):.2f}x")
print("pair rounds (us / ms):")
for interfaces, loops, _, _, _, _, pairs, _ in table:
    print(f"  {interfaces}:{loops} " + "  ".join(f"{n} " + "/".join(f"{v * 1e6:.0f}" for v in r) for n, r in pairs.items() if r))
