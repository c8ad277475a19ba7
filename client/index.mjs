// The package as an ES module: the CommonJS entry's own objects, so a host
// that loads both gets one set of classes.
import { createRequire } from "node:module";

const client = createRequire(import.meta.url)("./index.cjs");

export const { Collector, FanLease, readSnapshot, isStatus, onLines, defaultSocket } = client;
export default client;
