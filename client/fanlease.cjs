"use strict";
// How a host holds the fans of pendra-fan-helper: manual control is a lease
// that lives only while requests keep coming, so the lease
//
// - heartbeats ("ping") every 2 seconds while it holds the fans, well inside
//   the daemon's 8 seconds;
// - reads every reply: a status that says the fans are automatic while the
//   user wants them manual means the daemon handed them back (too hot, the
//   machine went to sleep, the host fell silent, the daemon restarted);
// - reconnects when the connection drops, waiting longer after each failed
//   attempt (0.25 s doubling up to 5 s);
// - takes the fans again only when the user asks: a lost lease is reported
//   and the user's wish is reset to automatic, never replayed, since the
//   daemon let go for a reason the host cannot see;
// - hands the fans back when the host ends while it holds them (SIGINT,
//   SIGTERM, process.exit), rather than leaving them at the user's speed
//   until the daemon's 8 seconds run out.

const { EventEmitter } = require("node:events");
const { writeSync } = require("node:fs");
const net = require("node:net");
const { onLines } = require("./lines.cjs");
const { compile } = require("./shape.cjs");
const schemas = require("./schemas.cjs");

// Requests are held to what a host should send, so that a misspelt member
// or a value out of range is caught before it goes (the daemon would read
// it leniently, or refuse it only after the fact).
const brokenRequest = compile(schemas.protocol, "request");

const defaultSocket = "/var/run/pendra-fan.sock";
// A "manual" waits while every fan that does not unlock at once is retried
// for 2.5 s (5.3 s for two fans that never unlock), and other requests wait
// behind it: up to eight such fans, and a request queued behind them.
const defaultReplyTimeoutMs = 45000;
// How long an ending host waits for the daemon to confirm the hand-back.
const handBackWaitMs = 2000;

const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);
/** A status reply: what the lease needs of one to be read. */
const isStatus = (reply) => isObject(reply) && reply.ok === true && typeof reply.manual === "boolean" && Array.isArray(reply.fans);
const readable = (reply) => isObject(reply) && typeof reply.ok === "boolean" && (reply.ok === false || isStatus(reply));

class FanLease extends EventEmitter {
  /**
   * @param {string} [socketPath]
   * @param {{ heartbeatMs?: number, replyTimeoutMs?: number, firstRetryMs?: number, maxRetryMs?: number, handBackOnExit?: boolean }} [options]
   */
  constructor(socketPath = defaultSocket, options = {}) {
    super();
    this.socketPath = socketPath;
    this.heartbeatMs = options.heartbeatMs ?? 2000;
    this.replyTimeoutMs = options.replyTimeoutMs ?? defaultReplyTimeoutMs;
    this.firstRetryMs = options.firstRetryMs ?? 250;
    this.maxRetryMs = options.maxRetryMs ?? 5000;
    this.handBackOnExit = options.handBackOnExit ?? true;
    this.retryMs = this.firstRetryMs;
    /** What the user asked for: the manual or curve request, or null for automatic. */
    this.wanted = null;
    /** @type {net.Socket | null} */
    this.socket = null;
    this.connected = false;
    /** Replies come in the order of the requests. */
    this.pending = [];
    this.heartbeat = undefined;
    this.retry = undefined;
    this.lastRequestAt = 0;
    this.stopped = true;
    this.state = "offline";
    // Whether the hand-back on exit listens to the process.
    this.listening = false;
    this.onSignal = (signal) => this.handBackAndEnd(signal);
    this.onExit = () => this.handBackNow();
  }

  /** Connects, and keeps connecting until `stop`. */
  start() {
    if (!this.stopped) return;
    this.stopped = false;
    this.connect();
  }

  /**
   * Gives the fans back if the user holds them, then closes the connection
   * and stops reconnecting.
   */
  async stop() {
    if (this.wanted && this.connected) await this.giveBack().catch(() => undefined);
    this.stopped = true;
    this.stopHeartbeats();
    this.setHeld(false);
    clearTimeout(this.retry);
    this.socket?.destroy();
    this.setState("offline");
  }

  connect() {
    const socket = net.createConnection(this.socketPath);
    this.socket = socket;
    this.connected = false;
    socket.on("connect", () => {
      this.connected = true;
      this.retryMs = this.firstRetryMs;
      this.emit("connected");
      // What the daemon holds now decides whether the lease survived.
      this.request({ cmd: "status" }).catch(() => {});
    });
    onLines(socket, (line) => this.onReply(line), { onDropped: () => socket.destroy() });
    socket.on("error", () => {}); // "close" follows
    socket.on("close", () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.connected = false;
      for (const p of this.pending.splice(0)) p.reject(new Error("connection closed"));
      if (this.stopped) return;
      this.setState("offline");
      this.emit("disconnected", this.retryMs);
      this.retry = setTimeout(() => this.connect(), this.retryMs);
      this.retryMs = Math.min(this.retryMs * 2, this.maxRetryMs);
    });
  }

  /** @param {string} line */
  onReply(line) {
    const waiter = this.pending.shift();
    let reply;
    try {
      reply = JSON.parse(line);
    } catch {
      reply = undefined;
    }
    if (!readable(reply)) {
      // Not the daemon we know: start over.
      this.socket?.destroy();
      waiter?.reject(new Error(`unreadable reply: ${line.slice(0, 80)}`));
      return;
    }
    if (isStatus(reply)) this.onStatus(reply);
    waiter?.resolve(reply);
  }

  onStatus(status) {
    this.emit("status", status);
    if (this.wanted && !status.manual) {
      // Handed back by the daemon: told, not undone.
      this.wanted = null;
      this.stopHeartbeats();
      this.setHeld(false);
      // Without a record the daemon was stopped (and maybe started again).
      this.emit("lost", status.revert?.reason ?? "stopped", status);
    }
    this.setState(this.wanted ? "held" : "auto");
  }

  setState(state) {
    if (state === this.state) return;
    this.state = state;
    this.emit("state", state);
  }

  /**
   * One request; its reply, or an error when the request is not one the
   * protocol's schema allows (a TypeError, and nothing is sent), when the
   * connection is down, or when the daemon does not answer in time (the
   * connection is then dropped and made again, since replies can no longer
   * be matched to requests).
   */
  request(request) {
    const broken = brokenRequest(request);
    if (broken !== null) return Promise.reject(new TypeError(`not a request the daemon takes: ${broken}`));
    const socket = this.socket;
    if (!socket || !this.connected) return Promise.reject(new Error("not connected"));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        socket.destroy();
        reject(new Error("no reply in time"));
      }, this.replyTimeoutMs);
      this.pending.push({
        resolve: (r) => (clearTimeout(timer), resolve(r)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      this.lastRequestAt = Date.now();
      socket.write(JSON.stringify(request) + "\n");
    });
  }

  /**
   * The user takes the fans, with targets ("manual") or a curve the daemon
   * follows ("curve"): the daemon's reply, a status with "manual" true when
   * it took. Only ever sent on the user's word.
   */
  async take(request) {
    const reply = await this.request(request);
    if (isStatus(reply) && reply.manual) {
      this.wanted = request;
      this.setHeld(true);
      this.startHeartbeats();
      this.setState("held");
    }
    return reply;
  }

  /** The user gives the fans back. */
  async giveBack() {
    this.wanted = null;
    this.stopHeartbeats();
    this.setHeld(false);
    return this.request({ cmd: "auto" });
  }

  startHeartbeats() {
    this.stopHeartbeats();
    this.heartbeat = setInterval(() => {
      // A failed ping is a dropped connection, handled by "close".
      this.request({ cmd: "ping" }).catch(() => {});
    }, this.heartbeatMs);
  }

  stopHeartbeats() {
    clearInterval(this.heartbeat);
    this.heartbeat = undefined;
  }

  // While the user holds the fans, an ending host gives them back.
  setHeld(held) {
    if (!this.handBackOnExit || held === this.listening) return;
    this.listening = held;
    for (const signal of ["SIGINT", "SIGTERM"]) {
      if (held) process.on(signal, this.onSignal);
      else process.off(signal, this.onSignal);
    }
    if (held) process.on("exit", this.onExit);
    else process.off("exit", this.onExit);
  }

  // On a signal: "auto", its reply awaited a little; then, when nothing
  // else in the host listens for the signal, the host ends as the signal
  // would have ended it.
  async handBackAndEnd(signal) {
    const alone = process.listenerCount(signal) === 1;
    const reply = this.giveBack().catch(() => undefined);
    await Promise.race([reply, new Promise((r) => setTimeout(r, handBackWaitMs).unref())]);
    if (alone) {
      this.stopped = true;
      this.socket?.destroy();
      process.kill(process.pid, signal);
    }
  }

  // process.exit runs no more callbacks: the request is written at once,
  // straight to the socket, and the daemon carries it out after the host
  // has gone.
  handBackNow() {
    if (!this.wanted || !this.connected) return;
    const fd = this.socket?._handle?.fd;
    if (typeof fd !== "number" || fd < 0) return;
    try {
      writeSync(fd, '{"cmd":"auto"}\n');
    } catch {
      // the daemon is gone, and with it the lease
    }
  }
}

module.exports = { FanLease, isStatus, defaultSocket };
