"""The collector's metrics read by the real tools from Debian: promtool's
linter, Prometheus's own OpenMetrics reader, node_exporter's textfile
collector and a Prometheus server scraping --listen. Every server runs on a
free loopback port with a temporary folder of its own, and is stopped.

usage: servers_test.py PENDRA_SENSORS EXAMPLE_MACHINE... [native]
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

try:
    from prometheus_client.openmetrics.parser import text_string_to_metric_families as openmetrics_families
    from prometheus_client.parser import text_string_to_metric_families as text_families
except ImportError:  # every test says it is skipped
    openmetrics_families = text_families = None

SENSORS = sys.argv[1] if len(sys.argv) > 1 else "pendra-sensors"
MACHINES = sys.argv[2:]
M2 = next((m for m in MACHINES if m.endswith("macbook-pro-m2.json")), None)

NODE_MEMINFO_LINT = {f"node_memory_{field}_bytes metric names should be written in 'snake_case' not 'camelCase'"
                     for field in ("MemTotal", "MemAvailable", "SwapTotal", "SwapFree")}

# A guard against a hang, never a measure: servers on a busy machine can
# take seconds to come up.
PATIENCE = 60


def tool(name):
    return shutil.which(name) or (f"/usr/bin/{name}" if os.path.exists(f"/usr/bin/{name}") else None)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def collector(machine, *args, **kw):
    env = dict(os.environ)
    env.pop("PENDRA_MACHINE", None)
    if machine != "native":
        env["PENDRA_MACHINE"] = machine
    return subprocess.run([SENSORS, *args], env=env, capture_output=True, check=True, **kw).stdout


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.read().decode("utf-8")


def wait_for(what, probe):
    deadline = time.monotonic() + PATIENCE
    last = None
    while time.monotonic() < deadline:
        try:
            result = probe()
            if result:
                return result
        except OSError as e:  # not up yet
            last = e
        time.sleep(0.2)
    raise AssertionError(f"{what}: nothing after {PATIENCE} s ({last})")


class Server:
    """A program in the background, ended and waited for on exit."""

    def __init__(self, args, **kw):
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stderr.close()


class Tools(unittest.TestCase):
    def setUp(self):
        if text_families is None:
            self.skipTest("python3-prometheus-client is not installed")
        self.folder = tempfile.mkdtemp(prefix="pendra-metrics-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def need(self, name):
        path = tool(name)
        if not path:
            self.skipTest(f"{name} is not installed")
        return path

    def test_promtool_finds_nothing_in_the_text_format(self):
        promtool = self.need("promtool")
        for machine in MACHINES:
            for names in ([], ["--node-compatible"]):
                with self.subTest(machine=machine, names=names):
                    text = collector(machine, "--format", "prometheus", *names)
                    lint = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True)
                    # node_exporter's own names of /proc/meminfo's fields
                    # are in the kernel's case, which the linter finds
                    # fault with in node_exporter's output as well; nothing
                    # else may be found.
                    found = [line for line in (lint.stdout + lint.stderr).decode().splitlines()
                             if not (names and line in NODE_MEMINFO_LINT)]
                    self.assertEqual(found, [])
                    self.assertIn(lint.returncode, (0, 3) if names else (0,))
                    self.assertTrue(list(text_families(text.decode("utf-8"))))
                    # The strict reader on the OpenMetrics form of the same.
                    self.assertTrue(list(openmetrics_families(
                        collector(machine, "--format", "openmetrics", *names).decode("utf-8"))))

    def test_prometheus_reads_the_openmetrics_format(self):
        # promtool's linter reads only the text format; its OpenMetrics
        # reader (the one a scrape uses) wants a timestamp on each sample,
        # which the exposition never carries, so the test adds one.
        promtool = self.need("promtool")
        for machine in MACHINES:
            with self.subTest(machine=machine):
                text = collector(machine, "--format", "openmetrics").decode("utf-8")
                families = list(openmetrics_families(text))  # strict: names, units, types, # EOF
                self.assertTrue(any(f.type == "info" and f.name == "pendra_host" for f in families))
                stamped = "".join(line if line.startswith("#") else line.rstrip("\n") + " 1700000000\n"
                                  for line in text.splitlines(keepends=True))
                path = os.path.join(self.folder, "stamped.om")
                with open(path, "w") as f:
                    f.write(stamped)
                blocks = os.path.join(self.folder, "blocks")
                shutil.rmtree(blocks, True)
                read = subprocess.run([promtool, "tsdb", "create-blocks-from", "openmetrics", path, blocks],
                                      capture_output=True, text=True)
                samples = sum(len(f.samples) for f in families)
                # promtool exits 0 even when it cannot read the file: its
                # table of blocks is the sign that it did.
                self.assertIn("BLOCK ULID", read.stdout, read.stdout + read.stderr)
                self.assertRegex(read.stdout, rf"\s{samples}\s+{samples}\s+{samples}\s")

    def test_node_exporter_reads_the_textfile(self):
        exporter = self.need("prometheus-node-exporter")
        if not M2:
            self.skipTest("the example machines were not given")
        collector(M2, "--textfile", os.path.join(self.folder, "pendra.prom"))
        with open(os.path.join(self.folder, "pendra.prom")) as f:
            ours = {(s.name, tuple(sorted(s.labels.items())), s.value)
                    for family in text_families(f.read()) for s in family.samples}
        port = free_port()
        with Server([exporter, f"--web.listen-address=127.0.0.1:{port}", "--collector.disable-defaults",
                     "--collector.textfile", f"--collector.textfile.directory={self.folder}"]):
            text = wait_for("node_exporter", lambda: fetch(f"http://127.0.0.1:{port}/metrics"))
        theirs = {(s.name, tuple(sorted(s.labels.items())), s.value)
                  for f in text_families(text) for s in f.samples}
        self.assertIn(("node_textfile_scrape_error", (), 0.0), theirs)
        self.assertIn(("pendra_fan_speed_rpm", (("fan", "0"), ("name", "Left")), 1250.0), theirs)
        self.assertEqual(ours - theirs, set())  # every sample of ours, as we wrote it

    def test_prometheus_scrapes_listen(self):
        prometheus = self.need("prometheus")
        if not M2:
            self.skipTest("the example machines were not given")
        env = dict(os.environ, PENDRA_MACHINE=M2)
        with Server([SENSORS, "--listen", "127.0.0.1:0"], env=env) as ours:
            line = ours.process.stderr.readline().decode()
            self.assertRegex(line, r"^pendra-sensors: serving http://127\.0\.0\.1:\d+/metrics$")
            target = line.split("//")[1].split("/")[0]
            config = os.path.join(self.folder, "prometheus.yml")
            with open(config, "w") as f:
                f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                        f"scrape_configs:\n  - job_name: pendra\n    static_configs:\n"
                        f"      - targets: ['{target}']\n")
            port = free_port()
            api = f"http://127.0.0.1:{port}/api/v1/query?query="

            def query(q):
                answer = json.loads(fetch(api + urllib.parse.quote(q)))
                return answer["data"]["result"] if answer.get("status") == "success" else []

            with Server([prometheus, f"--config.file={config}", f"--web.listen-address=127.0.0.1:{port}",
                         f"--storage.tsdb.path={os.path.join(self.folder, 'data')}"], cwd=self.folder):
                fans = wait_for("a fan's rpm", lambda: query('pendra_fan_speed_rpm{name="Left"}'))
                self.assertEqual(fans[0]["metric"]["fan"], "0")
                self.assertEqual(float(fans[0]["value"][1]), 1250.0)
                # rate() divides by the whole window: it needs the window full.
                series = 'pendra_cpu_seconds_total{cpu="0",mode="user"}'
                wait_for("a full window", lambda: query(f"count_over_time({series}[5s]) >= 5"))
                rate = query(f"rate({series}[5s])")
                # The example's first processor runs user code at 0.25
                # seconds a second; the counters move in ticks of 1/100 s.
                self.assertAlmostEqual(float(rate[0]["value"][1]), 0.25, delta=0.05)
                up = query('up{job="pendra"}')
                self.assertEqual(up[0]["value"][1], "1")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
