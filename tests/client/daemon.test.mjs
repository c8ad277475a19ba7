// The client's lease against the built pendra-fan-helper on simulated
// machines: a daemon killed and started again, a machine whose fans never
// unlock, and a host that ends while it holds the fans.
// Usage: node --test daemon.test.mjs, with PENDRA_BIN naming the build folder.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";
import { FanLease } from "../../client/index.mjs";
import { Client, inTemporaryFolder, patienceMs, startDaemon, stopDaemon } from "../schema/daemon.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const bin = process.env.PENDRA_BIN ?? join(repo, "build");
const daemonPath = join(bin, "pendra-fan-helper");
const notebook = join(repo, "examples/machines/macbook-pro-m2.json");

// The daemon's own view, on a connection of the test's.
async function daemonStatus(socket) {
  const c = await Client.connect(socket);
  try {
    return JSON.parse(await c.request('{"cmd":"status"}'));
  } finally {
    c.close();
  }
}

// Every request the lease writes, by command.
function recordRequests(lease) {
  const sent = [];
  const request = lease.request.bind(lease);
  lease.request = (r) => {
    sent.push(r.cmd);
    return request(r);
  };
  return sent;
}

test("a daemon killed and started again: reconnected, the lease reported lost, never taken again", async () => {
  await inTemporaryFolder("pendra-client-test-", async (dir) => {
    let daemon = await startDaemon(daemonPath, dir, notebook, { state: true });
    const lease = new FanLease(daemon.socket, { heartbeatMs: 200, firstRetryMs: 50, handBackOnExit: false });
    const sent = recordRequests(lease);
    const states = [];
    lease.on("state", (s) => states.push(s));
    try {
      lease.start();
      await once(lease, "connected");
      const reply = await lease.take({ cmd: "manual", fans: [{ index: 0, rpm: 4000 }] });
      assert.equal(reply.manual, true);
      assert.equal(lease.state, "held");

      const events = [];
      for (const name of ["disconnected", "connected", "lost"]) lease.on(name, (...args) => events.push([name, args[0]]));
      const lost = once(lease, "lost");
      await stopDaemon(daemon, "SIGKILL");
      daemon = await startDaemon(daemonPath, dir, notebook, { state: true });
      const [reason, status] = await lost;
      // The new daemon found the fans the killed one left manual.
      assert.equal(reason, "startup");
      assert.equal(status.manual, false);
      assert.equal(lease.wanted, null);
      assert.equal(events[0][0], "disconnected");
      assert.ok(events.some(([name]) => name === "connected"), JSON.stringify(events));
      // Heartbeats have stopped; nothing but the status on connecting, ever.
      const after = sent.length;
      await new Promise((r) => setTimeout(r, 600));
      assert.deepEqual(sent.slice(after), []);
      assert.equal(sent.filter((c) => c === "manual").length, 1);
      assert.equal((await daemonStatus(daemon.socket)).manual, false);
      assert.deepEqual(states.slice(0, 3), ["auto", "held", "offline"]);
      assert.equal(states.at(-1), "auto");
    } finally {
      await lease.stop();
      await stopDaemon(daemon);
    }
  });
});

test("a manual on fans that never unlock is answered, not timed out", async () => {
  await inTemporaryFolder("pendra-client-test-", async (dir) => {
    // As text: the description holds integers beyond what JSON.parse keeps.
    const text = readFileSync(notebook, "utf8").replaceAll('"lock": { "needs": "Ftst", "attempts": 2 }', '"lock": { "needs": "Ftst", "delay": 3600 }');
    assert.match(text, /"F1md".*"delay": 3600/);
    const stuck = join(dir, "stuck.json");
    writeFileSync(stuck, text);
    const daemon = await startDaemon(daemonPath, dir, stuck);
    const lease = new FanLease(daemon.socket, { handBackOnExit: false });
    let dropped = 0;
    lease.on("disconnected", () => dropped++);
    try {
      lease.start();
      await once(lease, "connected");
      const from = Date.now();
      const reply = await lease.take({ cmd: "manual", rpm: 3000 });
      // The fans' unlock is retried for 2.5 s (all fans together) before
      // the reply: longer than a short reply timeout would allow, and the
      // reply still counts.
      assert.ok(Date.now() - from >= 2500, `answered in ${Date.now() - from} ms`);
      assert.equal(typeof reply.ok, "boolean");
      assert.equal(dropped, 0);
    } finally {
      await lease.stop();
      await stopDaemon(daemon);
    }
  });
});

// A host that takes fan 0 and then ends as `end` says, with the lease's
// own hand-back on exit.
const host = (socket, end) => `
  import { FanLease } from ${JSON.stringify(join(repo, "client/index.mjs"))};
  const lease = new FanLease(${JSON.stringify(socket)});
  lease.start();
  lease.once("connected", async () => {
    const reply = await lease.take({ cmd: "manual", fans: [{ index: 0, rpm: 4000 }] });
    console.log(reply.manual ? "held" : "refused");
    ${end}
  });
`;

test("a host that ends while it holds the fans gives them back", async () => {
  const cases = [
    { name: "SIGINT, nothing else listening", end: "", signal: "SIGINT", ends: [null, "SIGINT"] },
    { name: "SIGTERM, nothing else listening", end: "", signal: "SIGTERM", ends: [null, "SIGTERM"] },
    { name: "SIGINT, the host's own handler ends it", end: 'process.on("SIGINT", () => setTimeout(() => process.exit(7), 300));', signal: "SIGINT", ends: [7, null] },
    { name: "process.exit", end: "process.exit(3);", ends: [3, null] },
  ];
  for (const c of cases) {
    await inTemporaryFolder("pendra-client-test-", async (dir) => {
      const daemon = await startDaemon(daemonPath, dir, notebook);
      try {
        const child = spawn(process.execPath, ["--input-type=module", "-e", host(daemon.socket, c.end)], { stdio: ["ignore", "pipe", "inherit"] });
        const exited = once(child, "exit");
        child.stdout.setEncoding("utf8");
        const [first] = await once(child.stdout, "data");
        assert.equal(first.trim(), "held", c.name);
        if (c.signal) child.kill(c.signal);
        assert.deepEqual(await exited, c.ends, c.name);
        // The host's last line and the test's status come on two connections,
        // which the daemon reads in its own order: wait for the hand-back.
        let status = await daemonStatus(daemon.socket);
        for (const deadline = Date.now() + patienceMs; status.manual && Date.now() < deadline; ) {
          await new Promise((r) => setTimeout(r, 50));
          status = await daemonStatus(daemon.socket);
        }
        assert.equal(status.manual, false, c.name);
        assert.equal(status.revert, undefined, `${c.name}: handed back by the host, not by the daemon`);
      } finally {
        await stopDaemon(daemon);
      }
    });
  }
});
