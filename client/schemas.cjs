"use strict";
// The published schemas: a packed package carries copies in schema/; in the
// source tree they are docs/'s own, so the two never drift apart.
const { existsSync, readFileSync } = require("node:fs");
const { join } = require("node:path");

const folder = existsSync(join(__dirname, "schema")) ? join(__dirname, "schema") : join(__dirname, "../docs");
const load = (name) => JSON.parse(readFileSync(join(folder, name), "utf8"));

module.exports = { snapshot: load("snapshot.schema.json"), protocol: load("fan-protocol.schema.json") };
