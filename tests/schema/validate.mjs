// Runs pendra-sensors on each machine description and validates every line
// it writes against docs/snapshot.schema.json.
// Usage: node validate.mjs <pendra-sensors> <schema> <machine.json>...
// The machine "native" is the one the test runs on.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import Ajv2020 from "ajv/dist/2020.js";

const [sensors, schemaPath, ...machines] = process.argv.slice(2);
const ajv = new Ajv2020({ allErrors: true, strict: true });
const schema = JSON.parse(readFileSync(schemaPath, "utf8"));
const validate = ajv.compile(schema);
// The client package's own reading of the schema holds every line too.
const clientCheck = createRequire(import.meta.url)("../../client/shape.cjs").compile(schema);

let failures = 0;
for (const machine of machines) {
  // Two lines: the first sample and one with measured rates.
  const env = { ...process.env, PENDRA_MACHINE: machine };
  if (machine === "native") delete env.PENDRA_MACHINE;
  const run = spawnSync(sensors, ["--watch", "250"], {
    env,
    encoding: "utf8",
    timeout: 1200,
    killSignal: "SIGTERM",
  });
  const lines = run.stdout.split("\n").filter((l) => l.length > 0);
  if (lines.length < 2) {
    console.error(`${machine}: expected at least two lines, got ${lines.length}: ${run.stderr}`);
    failures++;
    continue;
  }
  for (const [i, line] of lines.entries()) {
    let doc;
    try {
      doc = JSON.parse(line);
    } catch (e) {
      console.error(`${machine} line ${i + 1}: not JSON: ${e.message}`);
      failures++;
      continue;
    }
    if (!validate(doc)) {
      console.error(`${machine} line ${i + 1}: ${ajv.errorsText(validate.errors)}`);
      failures++;
    }
    const broken = clientCheck(doc);
    if (broken !== null) {
      console.error(`${machine} line ${i + 1}: the client refuses it: ${broken}`);
      failures++;
    }
  }
  console.log(`${machine}: ${lines.length} lines checked`);
}
process.exit(failures === 0 ? 0 : 1);
