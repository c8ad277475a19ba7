// @ts-check
/** @type {import("../../docs/types/fan-protocol.js").Request} */
const r = { cmd: "ping" };
console.log(r);
