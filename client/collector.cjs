"use strict";
// pendra-sensors as a child process: its standard output split into lines,
// each line held to the snapshot schema, and the child started again, after
// a wait that doubles, whenever it ends without being asked to.

const { spawn } = require("node:child_process");
const { EventEmitter } = require("node:events");
const { onLines } = require("./lines.cjs");
const { compile } = require("./shape.cjs");
const schemas = require("./schemas.cjs");

const isSnapshot = compile(schemas.snapshot);

// A snapshot line is a few kilobytes; one of a megabyte is not the collector's.
const maxLineLength = 1 << 20;
// The last line the collector wrote on standard error says why it ended.
const maxReasonLength = 1000;

/**
 * Reads one line of the collector's output: the snapshot, or why the line
 * is not one.
 * @param {string} line
 * @returns {{ snapshot: object } | { reason: string }}
 */
function readSnapshot(line) {
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return { reason: "not JSON" };
  }
  const broken = isSnapshot(value);
  return broken === null ? { snapshot: value } : { reason: broken };
}

class Collector extends EventEmitter {
  /**
   * @param {string} path the pendra-sensors program
   * @param {{ args?: string[], env?: NodeJS.ProcessEnv, restart?: boolean, firstRetryMs?: number, maxRetryMs?: number }} [options]
   */
  constructor(path, options = {}) {
    super();
    this.path = path;
    this.args = options.args ?? ["--watch", "1000"];
    this.env = options.env ?? process.env;
    this.restart = options.restart ?? true;
    this.firstRetryMs = options.firstRetryMs ?? 250;
    this.maxRetryMs = options.maxRetryMs ?? 5000;
    this.retryMs = this.firstRetryMs;
    /** @type {import("node:child_process").ChildProcess | null} */
    this.child = null;
    /** The newest snapshot, of this run or an earlier one. */
    this.latest = undefined;
    this.stopping = false;
    this.retry = undefined;
    /** @type {Set<{ onSnapshot: (s: object) => void, onEnd: (e: Error) => void }>} */
    this.waiters = new Set();
  }

  start() {
    this.stopping = false;
    if (this.child === null && this.retry === undefined) this.spawnChild();
  }

  /** Ends the collector, and its restarts; resolves once it has exited. */
  async stop() {
    this.stopping = true;
    clearTimeout(this.retry);
    this.retry = undefined;
    const child = this.child;
    if (child && child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once("close", resolve));
      child.kill("SIGTERM");
      await ended;
    }
    this.endWaiters(new Error("the collector was stopped"));
  }

  spawnChild() {
    this.retry = undefined;
    const child = spawn(this.path, this.args, { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    this.child = child;
    let reason = "";
    let failure;
    let healthy = false;
    onLines(
      /** @type {import("node:stream").Readable} */ (child.stdout),
      (line) => {
        const read = readSnapshot(line);
        if ("reason" in read) {
          this.emit("skipped", line, read.reason);
          return;
        }
        if (!healthy) {
          // A run that gave a snapshot starts the back-off over.
          healthy = true;
          this.retryMs = this.firstRetryMs;
        }
        this.latest = read.snapshot;
        this.emit("snapshot", read.snapshot);
        for (const w of [...this.waiters]) w.onSnapshot(read.snapshot);
      },
      { maxLength: maxLineLength, onDropped: (length) => this.emit("skipped", "", `a line of ${length} characters`) },
    );
    onLines(/** @type {import("node:stream").Readable} */ (child.stderr), (line) => {
      reason = line.slice(0, maxReasonLength);
    });
    child.on("error", (error) => {
      failure = error;
      this.emit("failed", error);
    });
    child.on("close", (code, signal) => {
      if (this.child === child) this.child = null;
      const expected = this.stopping || (failure === undefined && code === 0 && !this.args.includes("--watch"));
      const again = !expected && this.restart && !this.stopping;
      /** @type {Record<string, unknown>} */
      const info = { code, signal, expected };
      if (failure !== undefined) info.error = failure.message;
      if (reason) info.stderr = reason;
      if (again) info.restartInMs = this.retryMs;
      this.emit("exit", info);
      if (again) {
        this.retry = setTimeout(() => this.spawnChild(), this.retryMs);
        this.retryMs = Math.min(this.retryMs * 2, this.maxRetryMs);
      } else {
        const end = this.stopping ? "the collector was stopped" : expected ? "the collector ended" : `the collector died (${describeEnd(info)})`;
        this.endWaiters(new Error(end));
      }
    });
  }

  /**
   * The first snapshot that arrives after this call and that `accept` holds
   * for; never one read before. Rejects after `timeoutMs`, and when the
   * collector ends with no restart to come.
   * @param {(s: object) => boolean} [accept]
   * @param {{ timeoutMs?: number }} [options]
   */
  next(accept = () => true, options = {}) {
    const timeoutMs = options.timeoutMs ?? 15000;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => finish(() => reject(new Error(`no such snapshot within ${timeoutMs / 1000} s`))), timeoutMs);
      const waiter = {
        onSnapshot: (s) => {
          if (accept(s)) finish(() => resolve(s));
        },
        onEnd: (e) => finish(() => reject(e)),
      };
      const finish = (settle) => {
        clearTimeout(timer);
        this.waiters.delete(waiter);
        settle();
      };
      this.waiters.add(waiter);
    });
  }

  /** @param {Error} error */
  endWaiters(error) {
    for (const w of [...this.waiters]) w.onEnd(error);
  }
}

/** How a run ended, in words: "signal SIGKILL", "exit status 2: why". */
function describeEnd(info) {
  const how = info.error ? `cannot start: ${info.error}` : info.signal ? `signal ${info.signal}` : `exit status ${info.code}`;
  return info.stderr ? `${how}: ${info.stderr}` : how;
}

module.exports = { Collector, readSnapshot, describeEnd };
