// Lays the package out in a folder of its own, ready for `npm pack`: the
// client's files with the published declarations (types/) and schemas
// (schema/) copied in from docs/, where they are kept.
// Usage: node client/stage.mjs <folder>
import { copyFileSync, mkdirSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const docs = join(here, "../docs");
const to = process.argv[2];
if (!to) {
  console.error("usage: node client/stage.mjs <folder>");
  process.exit(2);
}
const dest = resolve(to);
mkdirSync(join(dest, "types"), { recursive: true });
mkdirSync(join(dest, "schema"), { recursive: true });
const copy = (from, name, folder = "") => copyFileSync(join(from, name), join(dest, folder, name));
for (const name of readdirSync(here)) {
  if (name.endsWith(".cjs") || ["index.mjs", "index.d.cts", "index.d.mts", "package.json", "README.md"].includes(name)) copy(here, name);
}
for (const name of readdirSync(join(docs, "types"))) if (name.endsWith(".d.ts")) copy(join(docs, "types"), name, "types");
for (const name of ["snapshot.schema.json", "fan-protocol.schema.json"]) copy(docs, name, "schema");
