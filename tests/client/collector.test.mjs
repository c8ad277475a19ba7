// The client's collector stream against the built pendra-sensors on a
// simulated machine, and against stand-ins that write odd lines or die.
// Usage: node --test collector.test.mjs, with PENDRA_BIN naming the build folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";
import { Collector, readSnapshot } from "../../client/index.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const bin = process.env.PENDRA_BIN ?? join(repo, "build");
const sensors = join(bin, "pendra-sensors");
const machine = join(repo, "examples/machines/macbook-pro-m2.json");
const env = { ...process.env, PENDRA_MACHINE: machine };

function folder(t) {
  const dir = mkdtempSync(join(tmpdir(), "pendra-client-test-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A stand-in collector: node running `source`, which may write lines and end.
function standIn(t, source) {
  const script = join(folder(t), "collector.cjs");
  writeFileSync(script, source);
  return { path: process.execPath, args: [script] };
}

const real = JSON.parse(execFileSync(sensors, [], { env, encoding: "utf8" }));

test("odd lines are skipped with a reason; every snapshot is whole", async (t) => {
  const without = (key) => Object.fromEntries(Object.entries(real).filter(([k]) => k !== key));
  const cases = [
    { line: "null", reason: /expected object/ },
    { line: "{}", reason: /host is missing/ },
    { line: "[]", reason: /expected object/ },
    { line: "42", reason: /expected object/ },
    { line: '"snapshot"', reason: /expected object/ },
    { line: "not json", reason: /not JSON/ },
    { line: JSON.stringify(real).slice(0, 200), reason: /not JSON/ },
    { line: JSON.stringify(without("memory")), reason: /memory is missing/ },
    { line: JSON.stringify({ ...real, memory: {} }), reason: /memory: usedBytes is missing/ },
    { line: JSON.stringify({ ...real, extra: 1 }), reason: /\$\.extra: not a member/ },
    { line: JSON.stringify({ ...real, cpu: { ...real.cpu, percent: 120 } }), reason: /cpu\.percent: above 100/ },
    { line: JSON.stringify({ ...real, fans: [{ ...real.fans[0], rpm: "fast" }] }), reason: /fans\[0\]\.rpm: expected number/ },
  ];
  const lines = [JSON.stringify(real), ...cases.map((c) => c.line), JSON.stringify(real)];
  const { path, args } = standIn(t, `for (const l of ${JSON.stringify(lines)}) process.stdout.write(l + "\\n");`);
  const collector = new Collector(path, { args });
  const snapshots = [];
  const skipped = [];
  collector.on("snapshot", (s) => snapshots.push(s));
  collector.on("skipped", (line, reason) => skipped.push({ line, reason }));
  collector.start();
  const [exit] = await once(collector, "exit");
  // Without --watch, a run that ends with status 0 has done its job.
  assert.deepEqual(exit, { code: 0, signal: null, expected: true });
  assert.deepEqual(snapshots, [real, real]);
  assert.equal(skipped.length, cases.length);
  for (const [i, c] of cases.entries()) {
    assert.equal(skipped[i].line, c.line);
    assert.match(skipped[i].reason, c.reason, c.line.slice(0, 60));
  }
  assert.deepEqual(readSnapshot(JSON.stringify(real)), { snapshot: real });
});

test("a collector that dies is reported as such and started again, waiting longer each time", async (t) => {
  const cases = [
    {
      name: "an exit status, with its last line on standard error",
      source: 'process.stderr.write("pendra-sensors: m.json: damaged\\n"); process.exit(2);',
      exit: { code: 2, signal: null, expected: false, stderr: "pendra-sensors: m.json: damaged" },
    },
    { name: "a signal", source: 'process.kill(process.pid, "SIGKILL");', exit: { code: null, signal: "SIGKILL", expected: false } },
    {
      name: "a collector that ends with status 0 while it should stream",
      source: "process.exit(0);",
      args: ["--watch", "1000"],
      exit: { code: 0, signal: null, expected: false },
    },
  ];
  for (const c of cases) {
    const { path, args } = standIn(t, c.source);
    const collector = new Collector(path, { args: [...args, ...(c.args ?? [])], firstRetryMs: 5, maxRetryMs: 20 });
    const exits = [];
    collector.on("exit", (e) => exits.push(e));
    collector.start();
    while (exits.length < 4) await once(collector, "exit");
    await collector.stop();
    assert.deepEqual(
      exits.slice(0, 4),
      [5, 10, 20, 20].map((restartInMs) => ({ ...c.exit, restartInMs })),
      c.name,
    );
  }
});

test("a program that cannot be started is a failure, not an exit of the collector", async (t) => {
  const collector = new Collector(join(folder(t), "missing"), { restart: false });
  const failed = once(collector, "failed");
  const waiting = collector.next();
  collector.start();
  const [error] = await failed;
  assert.equal(error.code, "ENOENT");
  await assert.rejects(waiting, /the collector died \(cannot start: spawn .*ENOENT\)/);
});

test("the real collector, killed: reported, restarted, and streaming again", async () => {
  const collector = new Collector(sensors, { args: ["--watch", "100"], env, firstRetryMs: 10 });
  collector.start();
  try {
    const first = await collector.next();
    assert.equal(first.host.model, real.host.model);
    const died = once(collector, "exit");
    collector.child.kill("SIGKILL");
    const [exit] = await died;
    assert.deepEqual(exit, { code: null, signal: "SIGKILL", expected: false, restartInMs: 10 });
    // A snapshot of the new run, never the one held from before.
    const again = await collector.next();
    assert.notEqual(again, first);
    assert.equal(collector.latest, again);
  } finally {
    await collector.stop();
  }
  assert.equal(collector.child, null);
});

test("next waits for a snapshot after the call and gives up with the collector", async () => {
  const collector = new Collector(sensors, { args: ["--watch", "100"], env, restart: false });
  collector.start();
  const first = await collector.next();
  // The one in hand does not answer a later wait.
  const later = await collector.next((s) => s !== first);
  assert.notEqual(later, first);
  await assert.rejects(collector.next(() => false, { timeoutMs: 150 }), /no such snapshot within 0.15 s/);
  const waiting = collector.next(() => false);
  collector.child.kill("SIGKILL");
  await assert.rejects(waiting, /the collector died \(signal SIGKILL\)/);
  const stopped = new Collector(sensors, { args: ["--watch", "100"], env });
  stopped.start();
  await stopped.next();
  const pending = stopped.next(() => false);
  await stopped.stop();
  await assert.rejects(pending, /the collector was stopped/);
});
