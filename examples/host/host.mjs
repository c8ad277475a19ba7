#!/usr/bin/env node
// @ts-check
// A small desktop host for pendra, on a simulated machine: it streams
// pendra-sensors and prints one summary a second. With --fans it also runs
// pendra-fan-helper on the same simulated machine, takes fan 0 to 4000 rpm
// with heartbeats, lives through a daemon restart, then stops heartbeating
// and watches the lease end. With --curve the daemon's fans follow a curve
// of the temperature instead, and the host shows what each fan does. Nothing
// beyond node is needed.
//
//   node examples/host/host.mjs [--fans | --curve] [--lines N] [--bin DIR] [--machine FILE]
//
// --lines N  stop after N summaries (without --fans), or N statuses (--curve; default 5)
// --bin      where pendra-sensors and pendra-fan-helper are (default: build/)
// --machine  the machine description (default: the two-fan notebook)

import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { Collector, FanLease, isStatus } from "../../client/index.mjs";

/** @typedef {import("../../client/index.mjs").Snapshot} Snapshot */
/** @typedef {import("../../client/index.mjs").ManualRequest} ManualRequest */
/** @typedef {import("../../client/index.mjs").CurveRequest} CurveRequest */
/** @typedef {import("../../client/index.mjs").StatusReply} StatusReply */
/** @typedef {import("../../client/index.mjs").CollectorExit} CollectorExit */
/** @typedef {import("node:child_process").ChildProcess} ChildProcess */

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const usage = "usage: node examples/host/host.mjs [--fans | --curve] [--lines N] [--bin DIR] [--machine FILE]";
/** @param {string} message @returns {never} */
function refuse(message) {
  console.error(`${message}\n${usage}`);
  process.exit(2);
}
function readFlags() {
  try {
    return parseArgs({
      options: {
        fans: { type: "boolean", default: false },
        curve: { type: "boolean", default: false },
        lines: { type: "string" },
        bin: { type: "string", default: join(repo, "build") },
        machine: { type: "string", default: join(repo, "examples/machines/macbook-pro-m2.json") },
      },
    }).values;
  } catch (e) {
    return refuse(e instanceof Error ? e.message : String(e));
  }
}
const flags = readFlags();
const limit = flags.lines === undefined ? Infinity : Number(flags.lines);
if (!(limit >= 1 && (limit === Infinity || Number.isInteger(limit)))) refuse(`--lines wants a whole number from 1, not ${flags.lines}`);
const sensorsPath = join(flags.bin, "pendra-sensors");
const daemonPath = join(flags.bin, "pendra-fan-helper");
if (flags.fans && flags.curve) refuse("--fans and --curve are two demonstrations: pick one");
const withDaemon = flags.fans || flags.curve;
for (const program of [sensorsPath, ...(withDaemon ? [daemonPath] : [])]) {
  if (!existsSync(program)) {
    console.error(`${program} is missing: build first (cmake --preset default && cmake --build --preset default)`);
    process.exit(2);
  }
}

// The summary rewrites its own line on a terminal; elsewhere each is a line.
const live = process.stdout.isTTY === true;
let shown = "";
/** @param {string} text */
function say(text) {
  process.stdout.write(live ? `\r\x1b[K${text}\n${shown}` : `${text}\n`);
}
/** @param {string} text */
function show(text) {
  shown = text;
  process.stdout.write(live ? `\r\x1b[K${text}` : `${text}\n`);
}

/** @param {number | undefined} v @param {number} digits @param {string} unit */
const figure = (v, digits, unit) => (v === undefined ? "-" : `${v.toFixed(digits)}${unit}`);
const gib = 2 ** 30;

/** @param {Snapshot} s */
export function summary(s) {
  const memory = `${figure(s.memory.usedBytes / gib, 1, "")}/${figure(s.memory.totalBytes / gib, 1, " GiB")}`;
  const fans = s.fans.length === 0 ? "none" : s.fans.map((f) => `${f.name} ${Math.round(f.rpm)}`).join(", ") + " rpm";
  return `cpu ${figure(s.cpu.percent, 1, "%")} | mem ${memory} | ${figure(s.temperature.celsius, 1, " °C")} | fans ${fans} | ${figure(s.power.watts, 1, " W")}`;
}

/** @param {CollectorExit} exit */
function ended(exit) {
  const how = exit.error ? `cannot start: ${exit.error}` : exit.signal ? `signal ${exit.signal}` : `exit status ${exit.code}`;
  const why = exit.stderr ? `: ${exit.stderr}` : "";
  const next = exit.restartInMs === undefined ? "" : `; starting it again in ${exit.restartInMs} ms`;
  return `collector: died (${how}${why})${next}`;
}

// The collector, streaming a snapshot a second; every line that is a
// snapshot is shown, any other is skipped and the stream goes on.
/** @param {Record<string, string>} env */
function startCollector(env) {
  const collector = new Collector(sensorsPath, { env: { ...process.env, ...env } });
  collector.on("snapshot", (s) => show(summary(s)));
  collector.on("exit", (exit) => {
    if (!exit.expected) say(ended(exit));
  });
  collector.start();
  return collector;
}

/**
 * `promise`, or a failure naming `what` after `ms`: the demonstration never hangs.
 * @template T @param {Promise<T>} promise @param {number} ms @param {string} what @returns {Promise<T>}
 */
function within(promise, ms, what) {
  /** @type {NodeJS.Timeout | undefined} */
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} within ${ms / 1000} s`)), ms);
  });
  return /** @type {Promise<T>} */ (Promise.race([promise, late])).finally(() => clearTimeout(timer));
}

/** @param {Snapshot} s */
const fan0 = (s) => s.fans.find((f) => f.index === 0)?.rpm ?? 0;

/** @param {ChildProcess} child */
async function end(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, "exit");
  child.kill("SIGTERM");
  await exited;
}

/** @type {ChildProcess[]} */
const daemons = [];
/** @type {Collector | undefined} */
let collector;
let folder = "";
/** @type {FanLease | undefined} */
let lease;
async function cleanUp() {
  // A host that quits gives the fans back at once rather than leaving them
  // at its speed until the lease runs out.
  if (lease?.wanted) {
    const reply = await lease.giveBack().catch(() => undefined);
    if (reply && isStatus(reply) && !reply.manual) say("host: gave the fans back");
  }
  await lease?.stop();
  await Promise.all([collector?.stop(), ...daemons.map(end)]);
  if (folder) rmSync(folder, { recursive: true, force: true });
}
process.once("SIGINT", () => cleanUp().then(() => process.exit(130)));
process.once("SIGTERM", () => cleanUp().then(() => process.exit(143)));

/** @param {string} socket @param {Record<string, string>} env */
async function startDaemon(socket, env) {
  const uid = process.getuid ? process.getuid() : 0;
  const child = spawn(daemonPath, ["--uid", String(uid)], {
    env: { ...process.env, ...env, PENDRA_FAN_SOCKET: socket },
    stdio: ["ignore", "ignore", "inherit"],
  });
  daemons.push(child);
  return child;
}

// The daemon and the collector on one simulated SMC in a folder of the
// host's, and a lease connected to the daemon.
async function startMachine() {
  folder = mkdtempSync(join(tmpdir(), "pendra-host-"));
  const socket = join(folder, "fan.sock");
  const machine = { PENDRA_MACHINE: flags.machine, PENDRA_SMC_STATE: join(folder, "smc-state") };
  const daemon = await startDaemon(socket, machine);
  const sensors = startCollector(machine);
  collector = sensors;

  // This host gives the fans back in its own clean-up, in order with the
  // rest of it; a host without one leaves that to the lease.
  const daemonLink = new FanLease(socket, { handBackOnExit: false });
  lease = daemonLink;
  daemonLink.on("disconnected", (ms) => say(`host: no connection to the daemon; trying again in ${ms} ms`));
  daemonLink.on("connected", () => say("host: connected to the daemon"));
  daemonLink.on("lost", (reason) => say(`host: the daemon handed the fans back (${reason}); not taken again until the user asks`));
  daemonLink.start();
  await within(once(daemonLink, "connected"), 15000, "no connection to the daemon");
  return { socket, machine, daemon, sensors, daemonLink };
}

/** @param {StatusReply} status */
function curveLine(status) {
  const fans = status.fans.map((f) => {
    const target = f.target === undefined ? "" : ` target ${Math.round(f.target)}`;
    const curve = f.curve ? `, the curve ${Math.round(f.curve.rpm)} at ${f.curve.celsius === null ? "no reading" : `${f.curve.celsius.toFixed(1)} °C`}` : "";
    return `${f.name} ${f.mode ?? "?"}${target}${curve}`;
  });
  return `daemon: ${fans.join("; ")}`;
}

// The fans follow a curve that the daemon runs by itself; the host only
// heartbeats, and shows each status.
async function curveDemo() {
  const { daemonLink } = await startMachine();
  /** @type {CurveRequest} */
  const curve = { cmd: "curve", points: [{ celsius: 40, rpm: 2000 }, { celsius: 80, rpm: 5000 }], hysteresis: 2, slew: 600 };
  say("user: the fans follow a curve, 40 °C 2000 rpm to 80 °C 5000 rpm");
  const reply = await daemonLink.take(curve);
  if (!isStatus(reply) || !reply.manual) {
    const why = "reason" in reply && reply.reason ? `: ${reply.reason}` : "";
    throw new Error(`the daemon refused the curve: ${"code" in reply ? reply.code : JSON.stringify(reply)}${why}`);
  }
  say(`host: the daemon follows the curve; heartbeat every ${daemonLink.heartbeatMs / 1000} s`);
  const statuses = flags.lines === undefined ? 5 : limit;
  say(curveLine(reply));
  for (let shown = 1; shown < statuses; shown++) {
    const [status] = await within(once(daemonLink, "status"), 15000, "no status");
    say(curveLine(status));
  }
}

async function fanDemo() {
  const { socket, machine, daemon, sensors, daemonLink } = await startMachine();

  /** @type {ManualRequest} */
  const want = { cmd: "manual", fans: [{ index: 0, rpm: 4000 }] };
  const takeFans = async () => {
    say("user: fan 0 to 4000 rpm");
    const reply = await daemonLink.take(want);
    if (!isStatus(reply) || !reply.manual) throw new Error(`the daemon refused: ${JSON.stringify(reply)}`);
    say(`host: took the fans; heartbeat every ${daemonLink.heartbeatMs / 1000} s`);
    // Only a snapshot read after the daemon took the fans confirms them,
    // never the newest one from before (or from before a restart).
    const s = await sensors.next((s) => fan0(s) >= 3900, { timeoutMs: 15000 }).catch((e) => {
      throw new Error(`the collector never saw fan 0 at 4000 rpm: ${e.message}`);
    });
    say(`collector: fan 0 at ${Math.round(fan0(s))} rpm`);
  };
  await takeFans();

  say("demo: the daemon restarts");
  // The old daemon may say the fans are automatic before it goes, or the
  // new one after the host reconnects: either way the host is told once.
  const told = Promise.all([once(daemonLink, "lost"), once(daemonLink, "connected")]);
  await end(daemon);
  await startDaemon(socket, machine);
  await within(told, 15000, "no word of the restart");
  await takeFans();

  say("demo: the host stops heartbeating, as one that hangs would");
  daemonLink.stopHeartbeats();
  const silentFrom = daemonLink.lastRequestAt;
  const falling = await sensors.next((s) => fan0(s) < 3800, { timeoutMs: 20000 }).catch((e) => {
    throw new Error(`the lease never ended: ${e.message}`);
  });
  say(`collector: fan 0 falling (${Math.round(fan0(falling))} rpm), ${((Date.now() - silentFrom) / 1000).toFixed(1)} s after the last request`);
  const status = await daemonLink.request({ cmd: "status" });
  if (isStatus(status) && status.revert) say(`daemon: lease ended: ${status.revert.reason} at ${status.revert.at}`);
  await daemonLink.stop();
}

if (withDaemon) {
  try {
    await (flags.curve ? curveDemo() : fanDemo());
  } catch (e) {
    say(`failed: ${e instanceof Error ? e.message : String(e)}`);
    process.exitCode = 1;
  }
  await cleanUp();
  say("done");
} else {
  const sensors = startCollector({ PENDRA_MACHINE: flags.machine });
  collector = sensors;
  let count = 0;
  sensors.on("snapshot", () => {
    if (++count >= limit) void sensors.stop();
  });
  // The collector stops when asked; one that dies is reported and started again.
  await new Promise((resolve) => sensors.on("exit", (exit) => exit.expected && resolve(undefined)));
  if (live) process.stdout.write("\n");
}
