// Drives the built fan daemon over its socket with every request line that
// the daemon's own tests send, in each state those tests reach (two fans, no
// SMC and no temperature, after each kind of release), and checks every
// reply against docs/fan-protocol.schema.json. Every request the schema
// accepts must be answered as something other than BAD_REQUEST, every kind
// of reply the schema names must turn up, and replies the daemon must never
// give are refused.
// Usage: node protocol.mjs <pendra-fan-helper> <schema> <machine.json> <test folder>...
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import Ajv2020 from "ajv/dist/2020.js";
import { createRequire } from "node:module";
import { Client, inTemporaryFolder, patienceMs, startDaemon, stopDaemon } from "./daemon.mjs";

const [daemonPath, schemaPath, machinePath, ...testDirs] = process.argv.slice(2);
const schema = JSON.parse(readFileSync(schemaPath, "utf8"));
const ajv = new Ajv2020({ allErrors: true, strict: true });
ajv.addSchema(schema);
const def = (name) => ajv.getSchema(`${schema.$id}#/$defs/${name}`);
const validateReply = def("reply");
const validateRequest = def("request");
// The client package's own reading of the same schema, which must agree
// with the validator on every reply and request.
const clientShape = createRequire(import.meta.url)("../../client/shape.cjs");
const clientReply = clientShape.compile(schema, "reply");
const clientRequest = clientShape.compile(schema, "request");
const agree = (label, value, byAjv, byClient) => {
  if (byAjv !== (byClient === null)) fail(`${label}: the client's check says ${byClient ?? "it holds"}, the validator ${byAjv}`);
};
const replyKinds = schema.$defs.reply.oneOf.map((branch) => branch.$ref.split("/").pop());

let failures = 0;
const fail = (message) => {
  console.error(message);
  failures++;
};

// Every one-line raw string with a "cmd" in the daemon's tests, as written there.
function linesOfTheDaemonTests() {
  const lines = new Set();
  for (const dir of testDirs) {
    let found = 0;
    for (const file of readdirSync(dir).filter((f) => /\.(cpp|h)$/.test(f))) {
      for (const [, text] of readFileSync(join(dir, file), "utf8").matchAll(/R"\(([\s\S]*?)\)"/g)) {
        if (text.includes('"cmd"') && !text.includes("\n")) {
          lines.add(text);
          found++;
        }
      }
    }
    if (found === 0) fail(`${dir}: no request lines found`);
  }
  return [...lines];
}

// The tests' other lines: refused ones they write as plain strings or build.
const nested = (levels) => `{"cmd":"ping","x":${"[".repeat(levels - 1)}${"]".repeat(levels - 1)}}`;
const builtLines = [
  "hello fans",
  "not json",
  "[1, 2]",
  '"ping"',
  '{"rpm":2000}',
  Buffer.from('{"cmd":"pi\xff\xfeng"}', "latin1"),
  Buffer.from('{"cmd":"ping"}\0', "latin1"),
  '{"cmd":"ping"}\r',
  nested(64),
  nested(65),
];
const everyLine = [...linesOfTheDaemonTests(), ...builtLines];

// Whether some object in the JSON text names a member twice, which a
// parse here hides (the last one wins) and the daemon refuses.
function repeatsAMember(text) {
  const objects = [];
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === "{") objects.push(new Set());
    else if (ch === "}") objects.pop();
    else if (ch === '"') {
      let end = i + 1;
      while (end < text.length && text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
      const rest = text.slice(end + 1).trimStart();
      if (rest.startsWith(":") && objects.length > 0) {
        const names = objects[objects.length - 1];
        const name = JSON.parse(text.slice(i, end + 1));
        if (names.has(name)) return true;
        names.add(name);
      }
      i = end;
    }
  }
  return false;
}

const seen = { kinds: new Set(), reasons: new Set(), codes: new Set(), holds: new Set() };
let checked = 0;
let statusSample;

// Sends one line and checks its reply; the reply, parsed.
async function check(client, line, where) {
  const text = Buffer.isBuffer(line) ? line.toString("latin1") : line;
  const label = `${where}: ${JSON.stringify(text).slice(0, 120)}`;
  const raw = await client.request(line);
  if (raw === undefined) {
    fail(`${label}: no reply`);
    return undefined;
  }
  let reply;
  try {
    reply = JSON.parse(raw);
  } catch (e) {
    fail(`${label}: reply is not JSON: ${raw}`);
    return undefined;
  }
  checked++;
  agree(`${label}: reply ${raw}`, reply, validateReply(reply), clientReply(reply));
  if (!validateReply(reply)) {
    fail(`${label}: reply ${raw} does not match: ${ajv.errorsText(validateReply.errors)}`);
    return reply;
  }
  const kind = replyKinds.find((k) => def(k)(reply));
  seen.kinds.add(kind);
  if (kind === "statusReply") {
    statusSample ??= reply;
    if (reply.revert) seen.reasons.add(reply.revert.reason);
    if (reply.hold) seen.holds.add(reply.hold);
  } else if (kind === "manualRefusedReply") {
    seen.codes.add(reply.code);
  }
  let request;
  try {
    request = JSON.parse(text);
  } catch {
    request = undefined;
  }
  if (request !== undefined) agree(`${label}: request`, request, validateRequest(request), clientRequest(request));
  if (request !== undefined && validateRequest(request) && !repeatsAMember(text) && kind === "badRequestReply") {
    fail(`${label}: the schema accepts this request, the daemon refuses it as ${raw}`);
  }
  return reply;
}

// With `fresh`, each line after an "auto", which forgets the targets, as
// the tests send each to a controller of its own.
async function everyLineOn(client, where, { fresh = false } = {}) {
  for (const line of everyLine) {
    if (fresh) await check(client, '{"cmd":"auto"}', where);
    await check(client, line, where);
  }
}

// Polls the status until `done` holds; the last status.
async function statusUntil(client, done, where) {
  const deadline = Date.now() + patienceMs;
  for (;;) {
    const status = await check(client, '{"cmd":"status"}', where);
    if ((status && done(status)) || Date.now() > deadline) return status;
    await sleep(100);
  }
}

// A machine description in `dir`.
function machineIn(dir, name, machine) {
  const path = join(dir, `${name}.json`);
  writeFileSync(path, JSON.stringify(machine));
  return path;
}

const manual = '{"cmd":"manual","rpm":3000}';

await inTemporaryFolder("pendra-protocol-", async (dir) => {
  const folder = (name) => {
    const d = join(dir, name);
    mkdirSync(d);
    return d;
  };

  // The heartbeat release takes 8 to 9 seconds of silence: started first,
  // it runs out while the other states are driven.
  const quiet = await startDaemon(daemonPath, folder("heartbeat"), machinePath);
  const quietClient = await Client.connect(quiet.socket);
  await check(quietClient, manual, "heartbeat");
  const silentFrom = Date.now();

  // Two fans, then after a sleep notice.
  {
    const d = await startDaemon(daemonPath, folder("two-fans"), machinePath);
    const c = await Client.connect(d.socket);
    await everyLineOn(c, "two fans", { fresh: true });
    await check(c, manual, "two fans");
    d.child.kill("SIGUSR1");
    await statusUntil(c, (s) => s.revert?.reason === "sleep", "sleep");
    await everyLineOn(c, "after sleep");
    c.close();
    await stopDaemon(d);
  }

  // No SMC and no temperature sensor.
  {
    const machine = machineIn(dir, "bare", {});
    const d = await startDaemon(daemonPath, folder("bare"), machine);
    const c = await Client.connect(d.socket);
    await everyLineOn(c, "no SMC", { fresh: true });
    c.close();
    await stopDaemon(d);
  }

  // Hot: "manual" at 95 degrees or more is refused at once and holds; taken
  // while the temperature swings below, the fans go back when it swings up.
  {
    const { smc } = JSON.parse(readFileSync(machinePath, "utf8"));
    const sensor = { product: "PMU tdie1", celsius: 93, swing: 4, period: 6 };
    const machine = machineIn(dir, "hot", { smc, hid: { sensors: [sensor] } });
    const d = await startDaemon(daemonPath, folder("hot"), machine);
    const c = await Client.connect(d.socket);
    const deadline = Date.now() + patienceMs;
    for (let taken = false; !taken && Date.now() < deadline; await sleep(100)) {
      taken = (await check(c, manual, "hot"))?.ok === true;
    }
    await statusUntil(c, (s) => s.revert?.reason === "thermal", "thermal");
    await everyLineOn(c, "after thermal");
    c.close();
    await stopDaemon(d);
  }

  // Fans whose mode never switches: no fan taken, and the reply says so.
  {
    const { smc } = JSON.parse(readFileSync(machinePath, "utf8"));
    for (const [name, key] of Object.entries(smc.keys)) {
      if (/^F\dmd$/.test(name)) {
        delete key.lock;
        key.writable = false;
      }
    }
    const machine = machineIn(dir, "locked", { smc });
    const d = await startDaemon(daemonPath, folder("locked"), machine);
    const c = await Client.connect(d.socket);
    await check(c, manual, "locked");
    c.close();
    await stopDaemon(d);
  }

  // A daemon killed in manual mode, and its successor's hand-back.
  {
    const d = folder("startup");
    const killed = await startDaemon(daemonPath, d, machinePath, { state: true });
    const c = await Client.connect(killed.socket);
    await check(c, manual, "killed");
    c.close();
    await stopDaemon(killed, "SIGKILL");
    const successor = await startDaemon(daemonPath, d, machinePath, { state: true });
    const s = await Client.connect(successor.socket);
    await statusUntil(s, (st) => st.revert?.reason === "startup", "startup");
    await everyLineOn(s, "after startup");
    s.close();
    await stopDaemon(successor);
  }

  await sleep(Math.max(0, silentFrom + 9500 - Date.now()));
  await statusUntil(quietClient, (s) => s.revert?.reason === "heartbeat", "heartbeat");
  quietClient.close();
  await stopDaemon(quiet);
});

// Every kind of reply and every reason and code the schema names came back,
// save the one no request can provoke and the one only a stop in the middle
// of a request gives (the daemon's own tests show it).
const notProvoked = new Set(["unwritableReply", "shuttingDownReply"]);
for (const kind of replyKinds) {
  if (!notProvoked.has(kind) && !seen.kinds.has(kind)) fail(`no ${kind} came back`);
}
for (const reason of schema.$defs.revertReason.enum) {
  if (!seen.reasons.has(reason)) fail(`no revert with reason ${reason} came back`);
}
for (const code of schema.$defs.manualRefusalCode.enum) {
  if (!seen.codes.has(code)) fail(`no refusal ${code} came back`);
}
for (const hold of schema.$defs.statusReply.properties.hold?.enum ?? []) {
  if (!seen.holds.has(hold)) fail(`no status with hold ${hold} came back`);
}
if (!validateReply({ ok: false })) fail("the fallback reply does not match");

// Replies the daemon must never give, made from a real one.
if (statusSample) {
  const fan = statusSample.fans[0];
  const wrong = {
    "status without fans": ({ fans, ...rest }) => rest,
    "version 2": (s) => ({ ...s, version: 2 }),
    "a member more": (s) => ({ ...s, speed: 1 }),
    "celsius as text": (s) => ({ ...s, celsius: "48" }),
    "fan without a name": (s) => ({ ...s, fans: [{ ...fan, name: undefined }] }),
    "fan index as text": (s) => ({ ...s, fans: [{ ...fan, index: "0" }] }),
    "unknown reason": (s) => ({ ...s, revert: { reason: "bored", at: "2025-01-31T12:34:56Z" } }),
    "time with a fraction": (s) => ({ ...s, revert: { reason: "sleep", at: "2025-01-31T12:34:56.5Z" } }),
    "unknown code": () => ({ ok: false, code: "NO_SPEED", installed: true }),
    "refusal without installed": () => ({ ok: false, code: "NO_FANS" }),
    "bad request with installed": () => ({ ok: false, code: "BAD_REQUEST", installed: true }),
    "fan index 8": (s) => ({ ...s, fans: [{ ...fan, index: 8 }] }),
    "nine fans": (s) => ({ ...s, fans: Array.from({ length: 9 }, (_, index) => ({ ...fan, index: Math.min(index, 7) })) }),
    "a speed below zero": (s) => ({ ...s, fans: [{ ...fan, rpm: -1 }] }),
    "a hold while manual": (s) => ({ ...s, manual: true, hold: "thermal" }),
  };
  for (const [name, make] of Object.entries(wrong)) {
    const reply = JSON.parse(JSON.stringify(make(statusSample)));
    agree(name, reply, validateReply(reply), clientReply(reply));
    if (validateReply(reply)) fail(`${name}: accepted, should be refused: ${JSON.stringify(reply)}`);
  }
} else {
  fail("no status reply came back");
}

console.log(
  `${everyLine.length} request lines, ${checked} replies checked; kinds: ${[...seen.kinds].join(", ")}; reasons: ${[...seen.reasons].join(", ")}; codes: ${[...seen.codes].join(", ")}; holds: ${[...seen.holds].join(", ")}`,
);
process.exit(failures === 0 ? 0 : 1);
