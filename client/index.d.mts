// Types of pendra's client package as an ES module: the CommonJS entry's
// names, and the same object as the default export.
import * as client from "./index.cjs";

export * from "./index.cjs";
export default client;
