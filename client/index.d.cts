// Types of pendra's client package, as its CommonJS entry (index.cjs) hands
// it out; index.d.mts declares the ES-module entry. The snapshot and the
// socket's lines are the published declarations (types/), held to the JSON
// Schemas by pendra's tests; this file declares the client around them.
import { EventEmitter } from "node:events";
import type { Readable } from "node:stream";
import type { Snapshot } from "./types/snapshot.js";
import type { CurveRequest, ManualRequest, Reply, Request, StatusReply } from "./types/fan-protocol.js";

export type * from "./types/snapshot.js";
export type * from "./types/fan-protocol.js";

export interface CollectorOptions {
  /** The collector's arguments; default `["--watch", "1000"]`. */
  args?: string[];
  /** Its environment; default the host's. */
  env?: NodeJS.ProcessEnv;
  /** Start it again whenever it ends unasked; default true. */
  restart?: boolean;
  /** The first wait before a restart, doubling after each run without a snapshot; default 250 ms. */
  firstRetryMs?: number;
  /** The longest wait; default 5000 ms. */
  maxRetryMs?: number;
}

/** How one run of the collector ended. */
export interface CollectorExit {
  code: number | null;
  signal: NodeJS.Signals | null;
  /** True when `stop` asked for it, or a run without `--watch` ended with status 0. */
  expected: boolean;
  /** Why it could not be started (a missing program, say). */
  error?: string;
  /** The last line it wrote on standard error. */
  stderr?: string;
  /** When it will be started again. */
  restartInMs?: number;
}

export interface CollectorEvents {
  snapshot: [snapshot: Snapshot];
  /** A line that is not a snapshot, skipped; the stream goes on. */
  skipped: [line: string, reason: string];
  exit: [exit: CollectorExit];
  /** The program could not be started; "exit" follows. */
  failed: [error: Error];
}

/** `pendra-sensors` as a child process, one validated snapshot per line. */
export class Collector extends EventEmitter<CollectorEvents> {
  constructor(path: string, options?: CollectorOptions);
  readonly path: string;
  readonly args: string[];
  /** The newest snapshot, of this run or an earlier one. */
  readonly latest: Snapshot | undefined;
  start(): void;
  /** Ends the collector and its restarts; resolves once it has exited. */
  stop(): Promise<void>;
  /**
   * The first snapshot arriving after this call that `accept` holds for;
   * rejects after `timeoutMs` (default 15000) and when the collector ends
   * with no restart to come.
   */
  next(accept?: (snapshot: Snapshot) => boolean, options?: { timeoutMs?: number }): Promise<Snapshot>;
}

/** One line of the collector's output: the snapshot, or why it is not one. */
export function readSnapshot(line: string): { snapshot: Snapshot } | { reason: string };

export interface FanLeaseOptions {
  /** Default 2000 ms; the daemon lets go after 8 s without a request. */
  heartbeatMs?: number;
  /** Default 45000 ms, longer than a "manual" on fans that never unlock. */
  replyTimeoutMs?: number;
  /** The first wait before reconnecting, doubling; default 250 ms. */
  firstRetryMs?: number;
  /** The longest wait; default 5000 ms. */
  maxRetryMs?: number;
  /** Give the fans back on SIGINT, SIGTERM and process.exit while holding them; default true. */
  handBackOnExit?: boolean;
}

/** offline: no connection; auto: connected, the user holds no fans; held: the user holds them. */
export type LeaseState = "offline" | "auto" | "held";

export interface FanLeaseEvents {
  connected: [];
  /** The connection dropped or could not be made; the next attempt comes in `retryMs`. */
  disconnected: [retryMs: number];
  status: [status: StatusReply];
  /** The daemon handed the fans back by itself; "stopped" when it was stopped or restarted. */
  lost: [reason: string, status: StatusReply];
  state: [state: LeaseState];
}

/** A connection to `pendra-fan-helper` that keeps the user's fan lease. */
export class FanLease extends EventEmitter<FanLeaseEvents> {
  constructor(socketPath?: string, options?: FanLeaseOptions);
  readonly socketPath: string;
  readonly heartbeatMs: number;
  /** The user's manual or curve request while the lease is held, else null. */
  readonly wanted: ManualRequest | CurveRequest | null;
  readonly state: LeaseState;
  /** When the last request was written (milliseconds since the epoch). */
  readonly lastRequestAt: number;
  start(): void;
  /** Gives held fans back, closes the connection and stops reconnecting. */
  stop(): Promise<void>;
  request(request: Request): Promise<Reply>;
  /** The user takes the fans, with targets or a curve; the reply is a status with "manual" true when it took. */
  take(request: ManualRequest | CurveRequest): Promise<Reply>;
  /** The user gives the fans back. */
  giveBack(): Promise<Reply>;
  startHeartbeats(): void;
  stopHeartbeats(): void;
}

export function isStatus(reply: Reply): reply is StatusReply;
export function onLines(
  stream: Readable,
  onLine: (line: string) => void,
  options?: { maxLength?: number; onDropped?: (length: number) => void },
): void;
/** "/var/run/pendra-fan.sock". */
export const defaultSocket: string;
