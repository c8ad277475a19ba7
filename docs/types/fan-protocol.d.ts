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

export type Request = PingRequest | StatusRequest | AutoRequest | ManualRequest;

/** The answer to ping, status, auto, and to a manual that was applied. */
export interface StatusReply {
  ok: true;
  installed: true;
  version: 3;
  /** Whether the daemon holds the fans in manual mode. */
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
}

/**
 * NO_SMC: the SMC cannot be opened; NO_FANS: no fans, or no target in force
 * after the request; THERMAL_HOLD: after a thermal release, until the
 * temperature reads below 90 degrees; SLEEP_HOLD: after a sleep or power-off
 * notice, until the machine has woken.
 */
export type ManualRefusalCode = "NO_SMC" | "NO_FANS" | "THERMAL_HOLD" | "SLEEP_HOLD";

/** A manual that was not applied; it changed nothing. */
export interface ManualRefusedReply {
  ok: false;
  code: ManualRefusalCode;
  installed: true;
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
