// The host example end to end on a simulated machine: its summaries, the
// whole fan demonstration (lease, daemon restart, heartbeats stopped, lease
// end), and an interrupted run that still hands the fans back and leaves
// nothing behind. Each run gets a temporary folder of its own as TMPDIR,
// which must be empty again when the example ends.
// Usage: node --test example.test.mjs, with PENDRA_BIN naming the build folder.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";

const example = resolve(dirname(fileURLToPath(import.meta.url)), "../../examples/host/host.mjs");
const bin = process.env.PENDRA_BIN ?? resolve(dirname(example), "../../build");

// Runs the example; its exit code and output lines. `onLine` may act on
// each line as it comes.
async function run(args, { onLine = () => {}, limitMs = 120000, from = bin } = {}) {
  const folder = mkdtempSync(join(tmpdir(), "pendra-host-test-"));
  try {
    const child = spawn(process.execPath, [example, "--bin", from, ...args], {
      env: { ...process.env, TMPDIR: folder },
      stdio: ["ignore", "pipe", "inherit"],
    });
    const lines = [];
    let pending = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      pending += chunk;
      for (let lf = pending.indexOf("\n"); lf >= 0; lf = pending.indexOf("\n")) {
        const line = pending.slice(0, lf);
        pending = pending.slice(lf + 1);
        lines.push(line);
        onLine(line, child);
      }
    });
    const limit = setTimeout(() => child.kill("SIGKILL"), limitMs);
    const [code, signal] = await once(child, "exit");
    clearTimeout(limit);
    return { code: code ?? signal, lines, left: readdirSync(folder) };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const summaryLine = /^cpu [\d.]+% \| mem [\d.]+\/16\.0 GiB \| [\d.]+ °C \| fans Left (\d+), Right (\d+) rpm \| [\d.]+ W$/;

test("summaries of the simulated machine, one a line", async () => {
  const { code, lines } = await run(["--lines", "3"]);
  assert.equal(code, 0);
  assert.equal(lines.length, 3, lines.join("\n"));
  for (const line of lines) assert.match(line, summaryLine);
});

// A collector that writes lines that are JSON but no snapshot, then one
// snapshot of the real collector's, then dies: the odd lines are skipped
// without a word, the death is reported as one, and the restarted collector
// gives the second summary.
test("odd lines skipped, a dying collector reported and started again", async () => {
  const folder = mkdtempSync(join(tmpdir(), "pendra-host-bin-"));
  try {
    const machine = resolve(dirname(example), "../machines/macbook-pro-m2.json");
    const line = execFileSync(join(bin, "pendra-sensors"), [], { env: { ...process.env, PENDRA_MACHINE: machine }, encoding: "utf8" }).trim();
    const partial = JSON.stringify({ ...JSON.parse(line), memory: {} });
    writeFileSync(join(folder, "lines"), ["null", "{}", partial, line, ""].join("\n"));
    const fake = join(folder, "pendra-sensors");
    writeFileSync(fake, `#!/bin/sh\ncat '${join(folder, "lines")}'\necho "going down" >&2\nkill -9 $$\n`);
    chmodSync(fake, 0o755);
    const { code, lines } = await run(["--lines", "2"], { from: folder });
    const out = lines.join("\n");
    assert.equal(code, 0, out);
    assert.equal(lines.length, 3, out);
    assert.match(lines[0], summaryLine);
    assert.equal(lines[1], "collector: died (signal SIGKILL: going down); starting it again in 250 ms");
    assert.match(lines[2], summaryLine);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("the fan demonstration: lease, restart, silence, lease end", async () => {
  const { code, lines, left } = await run(["--fans"]);
  const out = lines.join("\n");
  assert.equal(code, 0, out);
  assert.deepEqual(left, [], "the example's folder is removed");

  // The events, in this order.
  const events = [
    /^host: connected to the daemon$/,
    /^user: fan 0 to 4000 rpm$/,
    /^host: took the fans; heartbeat every 2 s$/,
    /^collector: fan 0 at (39\d\d|4\d{3}) rpm$/,
    /^demo: the daemon restarts$/,
    /^user: fan 0 to 4000 rpm$/,
    /^host: took the fans/,
    /^collector: fan 0 at (39\d\d|4\d{3}) rpm$/,
    /^demo: the host stops heartbeating/,
    /^collector: fan 0 falling \(\d+ rpm\), ([\d.]+) s after the last request$/,
    /^host: the daemon handed the fans back \(heartbeat\)/,
    /^daemon: lease ended: heartbeat at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/,
    /^done$/,
  ];
  let at = 0;
  for (const event of events) {
    const found = lines.findIndex((l, i) => i >= at && event.test(l));
    assert.ok(found >= 0, `no line ${event} after line ${at}:\n${out}`);
    at = found + 1;
  }
  // Between the restart and the user's second request: the reconnection,
  // after a first wait of 250 ms, and the lease reported lost, the old
  // daemon or the new one telling it (in either order).
  const restart = lines.indexOf("demo: the daemon restarts");
  const between = lines.slice(restart, lines.indexOf("user: fan 0 to 4000 rpm", restart));
  assert.ok(between.includes("host: no connection to the daemon; trying again in 250 ms"), out);
  assert.ok(between.includes("host: connected to the daemon"), out);
  assert.ok(between.includes("host: the daemon handed the fans back (stopped); not taken again until the user asks"), out);
  // The lease ends 8 to 9 seconds after the last request; the collector
  // sees it at its next line, up to a second later, on a slow machine more.
  const after = Number(lines.find((l) => l.startsWith("collector: fan 0 falling")).match(events[9])[1]);
  assert.ok(after >= 8 && after <= 12, `lease seen ending ${after} s after the last request`);
  // The collector saw fan 0 on its way up, not only at the end.
  const speeds = lines.map((l) => l.match(summaryLine)).filter(Boolean).map((m) => Number(m[1]));
  assert.ok(speeds.some((rpm) => rpm > 1300 && rpm < 3900), `fan 0 in the summaries: ${speeds}`);
});

test("interrupted while holding the fans: handed back, nothing left behind", async () => {
  let interrupted = false;
  const { code, lines, left } = await run(["--fans"], {
    onLine: (line, child) => {
      if (!interrupted && line.startsWith("host: took the fans")) {
        interrupted = true;
        child.kill("SIGINT");
      }
    },
  });
  assert.ok(interrupted, lines.join("\n"));
  assert.equal(code, 130);
  assert.ok(lines.includes("host: gave the fans back"), lines.join("\n"));
  assert.deepEqual(left, [], "the example's folder (socket, SMC state) is removed");
});

test("the curve demonstration: the daemon runs the fans on a curve, the host heartbeats", async () => {
  const { code, lines } = await run(["--curve", "--lines", "4"]);
  const out = lines.join("\n");
  assert.equal(code, 0, out);
  const statuses = lines.filter((l) => l.startsWith("daemon: "));
  assert.equal(statuses.length, 4, out);
  const fan = (name) => `${name} curve target \\d+, the curve \\d+ at (?:[\\d.]+ °C|no reading)`;
  for (const line of statuses) assert.match(line, new RegExp(`^daemon: ${fan("Left")}; ${fan("Right")}$`));
  assert.ok(lines.includes("host: gave the fans back"), out);
});
