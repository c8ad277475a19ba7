// Lines on the `pendra-fan-helper` socket (docs/fan-protocol.md), parsed:
// the same objects as docs/fan-protocol.schema.json describes. A host writes
// one Request per line and reads one Reply per line, in order.

/** The status; changes nothing. Any request is a heartbeat. */
export interface PingRequest {
  cmd: "ping";
}

/** The status; the same reply as ping. */
export interface StatusRequest {
  cmd: "status";
}

/** Every fan back to automatic control; targets and the last release forgotten. */
export interface AutoRequest {
  cmd: "auto";
}

/**
 * Manual control: per-fan targets in `fans`, else `rpm` for every fan; with
 * neither, the targets already in force again. Each target is held within
 * its fan's range. The fans stay manual only while requests keep coming
 * (at least one every 8 seconds).
 */
export interface ManualRequest {
  cmd: "manual";
  fans?: FanTarget[];
  rpm?: number;
}

export interface FanTarget {
  /** 0 to 7. */
  index: number;
  rpm: number;
}

/**
 * The named fans (every fan without `fans`) follow a temperature: the
 * processor temperature, or the named `sensor`. Held by the lease as
 * manual is; a later curve for a fan replaces its curve, a manual for it
 * ends it.
 */
export interface CurveRequest {
  cmd: "curve";
  /** 1 to 16, sorted by celsius, no two at the same temperature, every point in one unit. */
  points: CurveRpmPoint[] | CurveFractionPoint[];
  /** Fan indexes 0 to 7, each once; every fan when left out. */
  fans?: number[];
  /** A HID temperature sensor's Product name; the processor temperature when left out. */
  sensor?: string;
  /** Degrees Celsius, 0 to 20; default 2. */
  hysteresis?: number;
  /** The fastest a target moves, rpm per second, 1 to 30000; default 300. */
  slew?: number;
  /** The least time between changes of a fan's target, seconds, 0 to 60; default 2. */
  interval?: number;
}

export interface CurveRpmPoint {
  /** 0 to 120. */
  celsius: number;
  /** 0 to 30000. */
  rpm: number;
}

export interface CurveFractionPoint {
  /** 0 to 120. */
  celsius: number;
  /** 0 is the fan's minRpm, 1 its maxRpm. */
  fraction: number;
}

export type Request = PingRequest | StatusRequest | AutoRequest | ManualRequest | CurveRequest;

/** The answer to ping, status, auto, and to a manual or curve that was applied. */
export interface StatusReply {
  ok: true;
  installed: true;
  version: 3;
  /** Whether the daemon holds any fan, manual or under a curve. */
  manual: boolean;
  /** Index order, at most 8; empty when the SMC cannot be opened. */
  fans: FanStatus[];
  /** The hottest HID temperature in degrees Celsius; null when there is none. */
  celsius: number | null;
  /** Only after the daemon handed the fans back on its own. */
  revert?: Revert;
  /** Only while manual is refused (and so only with `manual` false): thermal until a reading below 90 degrees, sleep until the wake. */
  hold?: "thermal" | "sleep";
}

export interface FanStatus {
  /** 0 to 7. */
  index: number;
  /** "Left", "Right", then "Fan 3", "Fan 4", ... */
  name: string;
  rpm: number;
  minRpm: number;
  maxRpm: number;
  mode: FanMode;
  /** The target in force, rpm; only under manual and curve. */
  target?: number;
  /** Only under curve. */
  curve?: FanCurve;
  /** Whether the daemon holds this fan: taken, and its mode reads as taken. */
  manual: boolean;
  /**
   * For a held fan, once 10 s have passed since its target was set: whether its speed went toward it
   * (within a tenth of it, or half-way there). False where the firmware keeps the fans on their own speeds.
   */
  following?: boolean;
  /** Only while its hand-back has not read back; tried again after 1, 2, 4, 8 s, then every 10 s. */
  handBackPending?: true;
}

/** automatic: the firmware's control; manual: a target from manual; curve: following a curve. */
export type FanMode = "automatic" | "manual" | "curve";

/**
 * The reading the curve used last (null while its sensor gives none) and
 * the curve's speed for it after the hysteresis, which `target` moves
 * toward at the slew.
 */
export interface FanCurve {
  celsius: number | null;
  rpm: number;
}

/**
 * heartbeat: no request for more than 8 seconds; thermal: 95 degrees or
 * more; sleep: the system was about to sleep or power off; startup: fans an
 * earlier instance left in manual mode.
 */
export type RevertReason = "heartbeat" | "thermal" | "sleep" | "startup";

/** Removed by auto and by a manual that was applied. */
export interface Revert {
  reason: RevertReason;
  /** UTC, whole seconds: 2025-01-31T12:34:56Z. */
  at: string;
  /** The temperature then; only when one was known. */
  celsius?: number;
}

/** Not JSON, not an object, no string cmd, an unknown cmd, nested too deep, a member named twice. */
export interface BadRequestReply {
  ok: false;
  code: "BAD_REQUEST";
  /** A refused curve: the member and what is wrong with it, for a person to read. */
  reason?: string;
}

/**
 * NO_SMC: the SMC cannot be opened; NO_FANS: no fans, or no target in force
 * after the request; NOT_TAKEN: no fan was taken (reason says why), and what
 * was written was handed back; THERMAL_HOLD: at 95 degrees or more, and
 * after a thermal release until the temperature reads below 90 degrees;
 * SLEEP_HOLD: after a sleep or power-off notice, until the machine has woken
 * or the power-off is called off.
 */
export type ManualRefusalCode = "NO_SMC" | "NO_FANS" | "NOT_TAKEN" | "THERMAL_HOLD" | "SLEEP_HOLD";

/**
 * LOCKED: a fan's mode never switched to manual within 2.5 s; UNSAFE_STATE:
 * the folder or file that keeps the fans' original modes is unsafe, so no
 * fan was written; NO_CONTROL: no fan asked for has a control.
 */
export type NotTakenReason = "LOCKED" | "UNSAFE_STATE" | "NO_CONTROL";

/** A manual or curve that was not applied; it changed nothing. */
export interface ManualRefusedReply {
  ok: false;
  code: ManualRefusalCode;
  installed: true;
  /** Only with NOT_TAKEN. */
  reason?: NotTakenReason;
}

/** The daemon was told to stop while the request waited; the connection closes. */
export interface ShuttingDownReply {
  ok: false;
  code: "SHUTTING_DOWN";
}

/** The reply itself could not be written as JSON. */
export interface UnwritableReply {
  ok: false;
}

export type Reply = StatusReply | BadRequestReply | ManualRefusedReply | ShuttingDownReply | UnwritableReply;
