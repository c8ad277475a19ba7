// @ts-check
// How a host holds the fans of pendra-fan-helper: manual control is a lease
// that lives only while requests keep coming, so the host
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
//   daemon let go for a reason the host cannot see.

import { EventEmitter } from "node:events";
import net from "node:net";
import { onLines } from "./lines.mjs";

/** @typedef {import("../../docs/types/fan-protocol.js").Request} Request */
/** @typedef {import("../../docs/types/fan-protocol.js").ManualRequest} ManualRequest */
/** @typedef {import("../../docs/types/fan-protocol.js").Reply} Reply */
/** @typedef {import("../../docs/types/fan-protocol.js").StatusReply} StatusReply */

/** @param {Reply} reply @returns {reply is StatusReply} */
export const isStatus = (reply) => reply.ok;

export class FanLease extends EventEmitter {
  /**
   * @param {string} socketPath
   * @param {{ heartbeatMs?: number, replyTimeoutMs?: number, firstRetryMs?: number, maxRetryMs?: number }} [options]
   */
  constructor(socketPath, options = {}) {
    super();
    this.socketPath = socketPath;
    this.heartbeatMs = options.heartbeatMs ?? 2000;
    this.replyTimeoutMs = options.replyTimeoutMs ?? 5000;
    this.firstRetryMs = options.firstRetryMs ?? 250;
    this.maxRetryMs = options.maxRetryMs ?? 5000;
    this.retryMs = this.firstRetryMs;
    /** What the user asked for: the manual request, or null for automatic. @type {ManualRequest | null} */
    this.wanted = null;
    /** @type {net.Socket | null} */
    this.socket = null;
    /** Replies come in the order of the requests. @type {{ resolve: (r: Reply) => void, reject: (e: Error) => void }[]} */
    this.pending = [];
    /** @type {NodeJS.Timeout | undefined} */
    this.heartbeat = undefined;
    /** @type {NodeJS.Timeout | undefined} */
    this.retry = undefined;
    this.lastRequestAt = 0;
    this.stopped = false;
  }

  /** Connects, and keeps connecting until `stop`. */
  start() {
    this.stopped = false;
    this.connect();
  }

  stop() {
    this.stopped = true;
    this.stopHeartbeats();
    clearTimeout(this.retry);
    this.socket?.destroy();
  }

  connect() {
    const socket = net.createConnection(this.socketPath);
    this.socket = socket;
    socket.on("connect", () => {
      this.retryMs = this.firstRetryMs;
      this.emit("connected");
      // What the daemon holds now decides whether the lease survived.
      this.request({ cmd: "status" }).catch(() => {});
    });
    onLines(socket, (line) => this.onReply(line));
    socket.on("error", () => {}); // "close" follows
    socket.on("close", () => {
      if (this.socket !== socket) return;
      this.socket = null;
      for (const p of this.pending.splice(0)) p.reject(new Error("connection closed"));
      if (this.stopped) return;
      this.emit("disconnected", this.retryMs);
      this.retry = setTimeout(() => this.connect(), this.retryMs);
      this.retryMs = Math.min(this.retryMs * 2, this.maxRetryMs);
    });
  }

  /** @param {string} line */
  onReply(line) {
    const waiter = this.pending.shift();
    /** @type {Reply} */
    let reply;
    try {
      reply = JSON.parse(line);
    } catch {
      this.socket?.destroy(); // not the daemon we know: start over
      waiter?.reject(new Error(`unreadable reply: ${line.slice(0, 80)}`));
      return;
    }
    if (isStatus(reply)) this.onStatus(reply);
    waiter?.resolve(reply);
  }

  /** @param {StatusReply} status */
  onStatus(status) {
    this.emit("status", status);
    if (this.wanted && !status.manual) {
      // Handed back by the daemon: told, not undone.
      this.wanted = null;
      this.stopHeartbeats();
      // Without a record the daemon was stopped (and maybe started again).
      this.emit("lost", status.revert?.reason ?? "stopped", status);
    }
  }

  /**
   * One request; its reply, or an error when the connection is down or the
   * daemon does not answer in time (the connection is then dropped and made
   * again, since replies can no longer be matched to requests).
   * @param {Request} request
   * @returns {Promise<Reply>}
   */
  request(request) {
    const socket = this.socket;
    if (!socket || socket.connecting) return Promise.reject(new Error("not connected"));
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
   * The user takes the fans: the daemon's reply, a status with "manual"
   * true when it took.
   * @param {ManualRequest} manual
   */
  async take(manual) {
    const reply = await this.request(manual);
    if (isStatus(reply) && reply.manual) {
      this.wanted = manual;
      this.startHeartbeats();
    }
    return reply;
  }

  /** The user gives the fans back. */
  async giveBack() {
    this.wanted = null;
    this.stopHeartbeats();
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
}
