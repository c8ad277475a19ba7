// The client's lease against a stand-in daemon: lines split however the
// bytes arrive, the reconnect back-off, a lease the daemon handed back that
// is reported and never taken again by the lease itself, and replies that
// are not the daemon's.
import assert from "node:assert/strict";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PassThrough } from "node:stream";
import test from "node:test";
import { FanLease, onLines } from "../../client/index.mjs";

function folder(t) {
  const dir = mkdtempSync(join(tmpdir(), "pendra-lease-test-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test("lines: whole lines however the bytes are cut, an overlong line dropped", () => {
  const got = [];
  const stream = new PassThrough();
  const dropped = [];
  onLines(stream, (l) => got.push(l), { maxLength: 16, onDropped: (n) => dropped.push(n) });
  const text = Buffer.from('{"a":"é"}\n\n{"b":2}\n' + "x".repeat(40) + "\nlast\n{\"cut");
  // Byte by byte: the two bytes of é arrive apart.
  for (const byte of text) stream.write(Buffer.from([byte]));
  assert.deepEqual(got, ['{"a":"é"}', '{"b":2}', "last"]);
  assert.deepEqual(dropped, [40]);
});

const status = (manual, revert) => ({ ok: true, installed: true, version: 3, manual, fans: [], celsius: null, ...(revert ? { revert } : {}) });

// A stand-in daemon: answers each line with `answer(request)` and records it.
async function standIn(path, answer, requests) {
  const server = net.createServer((socket) => {
    socket.on("error", () => {}); // a client that went away
    onLines(socket, (line) => {
      const request = JSON.parse(line);
      requests.push(request.cmd);
      socket.write(JSON.stringify(answer(request)) + "\n");
    });
  });
  server.listen(path);
  await once(server, "listening");
  return server;
}

test("reconnect: the wait doubles up to its bound, and starts over once connected", async (t) => {
  const path = join(folder(t), "fan.sock");
  const lease = new FanLease(path, { firstRetryMs: 1, maxRetryMs: 8, handBackOnExit: false });
  t.after(() => lease.stop());
  const waits = [];
  lease.on("disconnected", (ms) => waits.push(ms));
  lease.start();
  while (waits.length < 6) await once(lease, "disconnected");
  assert.deepEqual(waits.slice(0, 6), [1, 2, 4, 8, 8, 8]);

  const server = await standIn(path, () => status(false), []);
  t.after(() => server.close());
  await once(lease, "connected");
  waits.length = 0;
  lease.socket?.destroy();
  await once(lease, "disconnected");
  assert.equal(waits[0], 1);
});

test("a lease the daemon handed back is reported and not taken again", async (t) => {
  const path = join(folder(t), "fan.sock");
  const requests = [];
  let holding = false;
  const server = await standIn(
    path,
    (r) => {
      if (r.cmd === "manual") holding = true;
      return status(holding, holding ? undefined : { reason: "thermal", at: "2025-01-31T12:34:56Z", celsius: 96 });
    },
    requests,
  );
  t.after(() => server.close());
  const lease = new FanLease(path, { heartbeatMs: 5, handBackOnExit: false });
  t.after(() => lease.stop());
  lease.start();
  await once(lease, "connected");

  const reply = await lease.take({ cmd: "manual", rpm: 3000 });
  assert.equal(reply.manual, true);
  while (requests.filter((c) => c === "ping").length < 2) await once(lease, "status");
  holding = false; // the daemon lets go
  const [reason] = await once(lease, "lost");
  assert.equal(reason, "thermal");
  assert.equal(lease.wanted, null);
  // Heartbeats stop, and nothing asks for the fans again.
  const after = requests.length;
  await new Promise((r) => setTimeout(r, 50));
  assert.ok(requests.length <= after + 1, requests.join(","));
  assert.equal(requests.filter((c) => c === "manual").length, 1);
});

test("a reply that is not the daemon's drops the connection", async (t) => {
  const cases = ["null", "{}", "[1]", '{"ok":true}', '{"ok":true,"manual":"no","fans":[]}', "not json"];
  for (const answer of cases) {
    const path = join(folder(t), "fan.sock");
    const server = net.createServer((socket) => {
      socket.on("error", () => {});
      onLines(socket, () => socket.write(answer + "\n"));
    });
    server.listen(path);
    await once(server, "listening");
    const lease = new FanLease(path, { firstRetryMs: 1000, handBackOnExit: false });
    let statuses = 0;
    lease.on("status", () => statuses++);
    lease.start();
    // The status it asks for on connecting is the reply it cannot read.
    await once(lease, "connected");
    await once(lease, "disconnected");
    assert.equal(statuses, 0, answer);
    await lease.stop();
    server.close();
  }
});

test("a request the protocol does not allow is refused before it is sent", async (t) => {
  const path = join(folder(t), "fan.sock");
  const requests = [];
  const server = await standIn(path, () => status(false), requests);
  t.after(() => server.close());
  const lease = new FanLease(path, { handBackOnExit: false });
  t.after(() => lease.stop());
  lease.start();
  await once(lease, "connected");
  await once(lease, "status");
  const cases = [
    { request: { cmd: "manaul" }, reason: /^\$: matches none of its forms$/ },
    { request: { cmd: "manual", rmp: 3000 }, reason: /^\$\.rmp: not a member$/ },
    { request: { cmd: "manual", fans: [{ index: 8, rpm: 3000 }] }, reason: /^\$\.fans\[0\]\.index: above 7$/ },
    { request: { cmd: "manual", fans: [{ index: 0, rpm: -1 }] }, reason: /^\$\.fans\[0\]\.rpm: below 0$/ },
    { request: { cmd: "curve", fans: [0, 0], points: [{ celsius: 40, rpm: 2000 }] }, reason: /^\$\.fans\[1\]: the same as item 0$/ },
    { request: { cmd: "curve", points: [] }, reason: /^\$\.points: fewer than 1 items$/ },
  ];
  const sent = requests.length;
  for (const c of cases) {
    await assert.rejects(lease.take(c.request), (e) => {
      assert.ok(e instanceof TypeError, JSON.stringify(c.request));
      assert.match(e.message.replace("not a request the daemon takes: ", ""), c.reason);
      return true;
    });
  }
  assert.equal(requests.length, sent, "nothing was sent");
  assert.equal(lease.wanted, null);
  // One it allows goes out.
  await lease.take({ cmd: "curve", fans: [0, 1], points: [{ celsius: 40, rpm: 2000 }, { celsius: 80, rpm: 5000 }] });
  assert.deepEqual(requests.slice(sent), ["curve"]);
});
