// One line of `pendra-sensors` standard output, parsed: the same object as
// docs/snapshot.schema.json describes. A reading that could not be taken is
// left out of its object (an optional member here), never null.
//
// Byte counts are integers that JSON.parse reads as numbers; beyond 2^53
// (8 PiB) they lose their last digits.

export interface Snapshot {
  host: Host;
  cpu: CPU;
  temperature: Temperature;
  memory: Memory;
  gpu: GPU;
  power: Power;
  disk: Disk;
  network: Network;
  /** Absent when the machine reports no internal battery. */
  battery?: Battery;
  /** One per readable fan, in index order, at most 8; may be empty. */
  fans: Fan[];
}

export interface Host {
  /** Marketing model name, else the raw model identifier. */
  model: string;
  /** Processor brand text; empty when unreadable. */
  chip: string;
  /** "macOS " and the product version; empty when unreadable. */
  os: string;
  /** Seconds awake since the last start. */
  uptimeSec: number;
  appleSilicon: boolean;
}

export interface CPU {
  /** Busy share, 0 to 100, mean over all logical processors. */
  percent: number;
  /** User-mode share in percent. */
  user: number;
  /** Kernel-mode share in percent. */
  sys: number;
  /** One-minute load average. */
  load: number;
  /** Busy share of each logical processor, 0 to 100; empty when unreadable. */
  cores: number[];
  perfCount: number;
  /** 0 on machines without efficiency cores. */
  effCount: number;
}

export interface Temperature {
  /** Processor temperature in degrees Celsius. */
  celsius?: number;
  /** Defined, but nothing fills it: always absent. */
  peak1h?: never;
  /** The platform reports a serious or critical thermal state. */
  throttling: boolean;
}

/** Bytes. */
export interface Memory {
  usedBytes: number;
  totalBytes: number;
  cachedBytes: number;
  swapUsedBytes: number;
  activeBytes: number;
  wiredBytes: number;
  compressedBytes: number;
}

/** An empty object when nothing could be read. */
export interface GPU {
  percent?: number;
  cores?: number;
  /** Defined, but nothing fills it: always absent. */
  peak1h?: never;
}

/** Watts; an empty object when nothing could be read. */
export interface Power {
  watts?: number;
  cpuWatts?: number;
  gpuWatts?: number;
}

export interface Disk {
  /** Bytes per second since the previous line (0 on the first). */
  readBps: number;
  writeBps: number;
  /** Free and total bytes of the start-up volume. */
  freeBytes?: number;
  totalBytes?: number;
}

export type LinkKind = "wifi" | "ethernet" | "other" | "";
export type WifiBand = "2.4 GHz" | "5 GHz" | "6 GHz" | "";
export type WifiPhy = "Wi-Fi 4" | "Wi-Fi 5" | "Wi-Fi 6" | "Wi-Fi 7" | "";

export interface Network {
  /** Bytes per second since the previous line (0 on the first). */
  downBps: number;
  upBps: number;
  /** The primary interface, for example en0. */
  iface: string;
  /** Empty when not on Wi-Fi or unreadable; every string below likewise. */
  ssid: string;
  kind: LinkKind;
  ip: string;
  router: string;
  /** dBm. */
  rssi?: number;
  /** dBm. */
  noise?: number;
  txMbps?: number;
  channel?: number;
  channelWidthMHz?: 20 | 40 | 80 | 160 | 320;
  band: WifiBand;
  phy: WifiPhy;
}

export interface Battery {
  health?: number;
  charge?: number;
  charging: boolean;
  cycles?: number;
  condition: string;
}

export interface Fan {
  name: string;
  /** Revolutions per minute, 0 or more, like the range. */
  rpm: number;
  minRpm: number;
  maxRpm: number;
  /** Zero-based, 0 to 7. */
  index: number;
}
