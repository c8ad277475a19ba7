// The client package as a host gets it: laid out, packed with `npm pack`,
// installed from the tarball into a project of its own, and used from
// CommonJS, from an ES module and from strict TypeScript, each of them
// reading a snapshot of the built collector.
// Usage: node --test pack.test.mjs, with PENDRA_BIN naming the build folder.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const bin = process.env.PENDRA_BIN ?? join(repo, "build");
const schemaTools = join(repo, "tests/schema/node_modules");
const env = {
  ...process.env,
  PENDRA_SENSORS: join(bin, "pendra-sensors"),
  PENDRA_MACHINE: join(repo, "examples/machines/macbook-pro-m2.json"),
};

const cjs = `
const client = require("pendra-client");
const { Collector, FanLease, readSnapshot } = client;
if (typeof FanLease !== "function") throw new Error("no FanLease");
if (!("reason" in readSnapshot("{}"))) throw new Error("{} read as a snapshot");
const collector = new Collector(process.env.PENDRA_SENSORS, { args: [] });
collector.on("snapshot", (s) => console.log("cjs " + s.fans.length));
collector.start();
`;
const esm = `
import client, { Collector } from "pendra-client";
import { createRequire } from "node:module";
if (client.Collector !== Collector || createRequire(import.meta.url)("pendra-client").Collector !== Collector) {
  throw new Error("the two entries hand out different classes");
}
const collector = new Collector(process.env.PENDRA_SENSORS, { args: [] });
collector.start();
const snapshot = await collector.next();
console.log("esm " + snapshot.fans.length);
`;
// Wrong uses that the declarations must refuse: each error is expected, so
// types that let anything through fail the compile.
const ts = `
import client, { Collector, FanLease, isStatus, type Snapshot, type Reply, type CollectorExit } from "pendra-client";
const collector = new Collector(process.env.PENDRA_SENSORS ?? "", { args: [] });
collector.on("exit", (exit: CollectorExit) => {
  if (!exit.expected) throw new Error(String(exit.code));
});
collector.start();
const lease = new FanLease(undefined, { heartbeatMs: 2000 });
// @ts-expect-error the options are checked
new FanLease(undefined, { heartbeat: 2 });
const wrongTake = () =>
  // @ts-expect-error only a manual or curve request takes the fans
  lease.take({ cmd: "ping" });
void wrongTake;
const reply = JSON.parse('{"ok":false,"code":"BAD_REQUEST"}') as Reply;
if (isStatus(reply)) console.log(reply.fans.length);
const snapshot: Snapshot = await collector.next((s) => s.cpu.percent >= 0);
// @ts-expect-error a percentage is a number
const wrong: string = snapshot.cpu.percent;
void wrong;
const fans: number = snapshot.fans.length;
console.log("ts " + fans + " " + (client.Collector === Collector));
`;
const cts = `
import client = require("pendra-client");
const collector: client.Collector = new client.Collector(process.env.PENDRA_SENSORS ?? "", { args: [] });
collector.on("snapshot", (s: client.Snapshot) => console.log("cts " + s.fans.length));
collector.start();
`;
const tsconfig = {
  compilerOptions: {
    strict: true,
    exactOptionalPropertyTypes: true,
    noUncheckedIndexedAccess: true,
    target: "ES2022",
    module: "NodeNext",
    moduleResolution: "NodeNext",
    types: ["node"],
    typeRoots: [join(schemaTools, "@types")],
    skipLibCheck: false,
    outDir: "out",
  },
  files: ["main.mts", "main.cts"],
};

test("packed, installed and used from CommonJS, an ES module and strict TypeScript", (t) => {
  const dir = mkdtempSync(join(tmpdir(), "pendra-client-pack-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const npm = (args, cwd) =>
    execFileSync("npm", [...args, "--no-audit", "--no-fund", "--loglevel=error"], {
      cwd,
      env: { ...env, npm_config_cache: join(dir, "npm-cache"), npm_config_update_notifier: "false" },
      encoding: "utf8",
    });

  const stage = join(dir, "stage");
  execFileSync(process.execPath, [join(repo, "client/stage.mjs"), stage]);
  npm(["pack", "--pack-destination", dir], stage);
  const [tarball] = readdirSync(dir).filter((f) => f.endsWith(".tgz"));
  assert.ok(tarball, "npm pack made no tarball");
  const listed = execFileSync("tar", ["-tzf", join(dir, tarball)], { encoding: "utf8" }).trim().split("\n").sort();
  for (const file of ["index.cjs", "index.mjs", "index.d.cts", "index.d.mts", "types/snapshot.d.ts", "types/fan-protocol.d.ts", "schema/snapshot.schema.json", "package.json"]) {
    assert.ok(listed.includes(`package/${file}`), `${file} is not in the package: ${listed}`);
  }

  const host = join(dir, "host");
  mkdirSync(host);
  writeFileSync(join(host, "package.json"), JSON.stringify({ name: "a-host", private: true }));
  npm(["install", "--offline", "--ignore-scripts", join(dir, tarball)], host);
  // Nothing but the package itself is installed: it has no dependencies.
  assert.deepEqual(readdirSync(join(host, "node_modules")).filter((f) => !f.startsWith(".")), ["pendra-client"]);

  writeFileSync(join(host, "main.cjs"), cjs);
  writeFileSync(join(host, "main.mjs"), esm);
  writeFileSync(join(host, "main.mts"), ts);
  writeFileSync(join(host, "main.cts"), cts);
  writeFileSync(join(host, "tsconfig.json"), JSON.stringify(tsconfig));
  const run = (file) => execFileSync(process.execPath, [file], { cwd: host, env, encoding: "utf8" }).trim();
  assert.equal(run("main.cjs"), "cjs 2");
  assert.equal(run("main.mjs"), "esm 2");

  const tsc = spawnSync(process.execPath, [join(schemaTools, "typescript/bin/tsc"), "-p", host], { cwd: host, encoding: "utf8" });
  assert.equal(tsc.status, 0, tsc.stdout + tsc.stderr);
  assert.equal(run("out/main.mjs"), "ts 2 true");
  assert.equal(run("out/main.cjs"), "cts 2");
});
