#!/usr/bin/env node
// @ts-check
// A small desktop host for pendra, on a simulated machine: it streams
// pendra-sensors and prints one summary a second. With --fans it also runs
// pendra-fan-helper on the same simulated machine, takes fan 0 to 4000 rpm
// with heartbeats, lives through a daemon restart, then stops heartbeating
// and watches the lease end. Nothing beyond node is needed.
//
//   node examples/host/host.mjs [--fans] [--lines N] [--bin DIR] [--machine FILE]
//
// --lines N  stop after N summaries (without --fans)
// --bin      where pendra-sensors and pendra-fan-helper are (default: build/)
// --machine  the machine description (default: the two-fan notebook)

import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { FanLease, isStatus } from "./fanlease.mjs";
import { onLines } from "./lines.mjs";

/** @typedef {import("../../docs/types/snapshot.js").Snapshot} Snapshot */
/** @typedef {import("../../docs/types/fan-protocol.js").ManualRequest} ManualRequest */
/** @typedef {import("node:child_process").ChildProcess} ChildProcess */

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const usage = "usage: node examples/host/host.mjs [--fans] [--lines N] [--bin DIR] [--machine FILE]";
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
for (const program of [sensorsPath, ...(flags.fans ? [daemonPath] : [])]) {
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

/** @type {Snapshot | undefined} */
let latest;
/** @type {((s: Snapshot) => void)[]} */
let watchers = [];

// The collector, streaming a snapshot a second; every whole line is one.
/** @param {Record<string, string>} env */
function startCollector(env) {
  const child = spawn(sensorsPath, ["--watch", "1000"], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  if (!child.stdout) throw new Error("no pipe from the collector");
  onLines(child.stdout, (line) => {
    /** @type {Snapshot} */
    let snapshot;
    try {
      snapshot = JSON.parse(line);
    } catch {
      return; // not a snapshot: skipped, the stream goes on
    }
    latest = snapshot;
    show(summary(snapshot));
    for (const w of watchers) w(snapshot);
  });
  return child;
}

/**
 * Waits for the first snapshot that `done` holds for; false after `ms`.
 * @param {(s: Snapshot) => boolean} done @param {number} ms
 */
function untilSnapshot(done, ms) {
  if (latest && done(latest)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => finish(false), ms);
    /** @param {Snapshot} s */
    const watcher = (s) => done(s) && finish(true);
    /** @param {boolean} result */
    const finish = (result) => {
      clearTimeout(timer);
      watchers = watchers.filter((w) => w !== watcher);
      resolve(result);
    };
    watchers.push(watcher);
  });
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
const children = [];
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
  lease?.stop();
  await Promise.all(children.map(end));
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
  children.push(child);
  return child;
}

async function fanDemo() {
  folder = mkdtempSync(join(tmpdir(), "pendra-host-"));
  const socket = join(folder, "fan.sock");
  // One simulated SMC shared by the daemon and the collector.
  const machine = { PENDRA_MACHINE: flags.machine, PENDRA_SMC_STATE: join(folder, "smc-state") };
  const daemon = await startDaemon(socket, machine);
  children.push(startCollector(machine));

  const daemonLink = new FanLease(socket);
  lease = daemonLink;
  daemonLink.on("disconnected", (ms) => say(`host: no connection to the daemon; trying again in ${ms} ms`));
  daemonLink.on("connected", () => say("host: connected to the daemon"));
  daemonLink.on("lost", (reason) => say(`host: the daemon handed the fans back (${reason}); not taken again until the user asks`));
  daemonLink.start();
  await within(once(daemonLink, "connected"), 15000, "no connection to the daemon");

  /** @type {ManualRequest} */
  const want = { cmd: "manual", fans: [{ index: 0, rpm: 4000 }] };
  const takeFans = async () => {
    say("user: fan 0 to 4000 rpm");
    const reply = await daemonLink.take(want);
    if (!isStatus(reply)) throw new Error(`the daemon refused: ${JSON.stringify(reply)}`);
    say(`host: took the fans; heartbeat every ${daemonLink.heartbeatMs / 1000} s`);
    if (!(await untilSnapshot((s) => fan0(s) >= 3900, 15000))) throw new Error("the collector never saw fan 0 at 4000 rpm");
    say(`collector: fan 0 at ${Math.round(fan0(/** @type {Snapshot} */ (latest)))} rpm`);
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
  if (!(await untilSnapshot((s) => fan0(s) < 3800, 20000))) throw new Error("the lease never ended");
  say(`collector: fan 0 falling (${Math.round(fan0(/** @type {Snapshot} */ (latest)))} rpm), ${((Date.now() - silentFrom) / 1000).toFixed(1)} s after the last request`);
  const status = await daemonLink.request({ cmd: "status" });
  if (isStatus(status) && status.revert) say(`daemon: lease ended: ${status.revert.reason} at ${status.revert.at}`);
  daemonLink.stop();
}

if (flags.fans) {
  try {
    await fanDemo();
  } catch (e) {
    say(`failed: ${e instanceof Error ? e.message : String(e)}`);
    process.exitCode = 1;
  }
  await cleanUp();
  say("done");
} else {
  const collector = startCollector({ PENDRA_MACHINE: flags.machine });
  let count = 0;
  watchers.push(() => {
    if (++count >= limit) collector.kill("SIGTERM");
  });
  await once(collector, "exit");
  if (live) process.stdout.write("\n");
}
