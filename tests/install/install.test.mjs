// `cmake --install` of the build into a temporary prefix: the programs, the
// add-on's package, every document with the examples and the client
// package, and every relative link of every installed document resolving
// to a file or folder that was installed with it.
// Usage: node --test install.test.mjs, with PENDRA_BUILD naming the build
// folder and CMAKE the cmake program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import test from "node:test";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const build = process.env.PENDRA_BUILD ?? join(repo, "build");
const cmake = process.env.CMAKE ?? "cmake";

const files = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? files(join(dir, e.name)) : [join(dir, e.name)]));

// The targets of a Markdown file's inline links that point into the tree:
// not web addresses, not anchors within the page.
function localLinks(text) {
  const links = [];
  for (const m of text.matchAll(/\]\(([^)\s]+)\)/g)) {
    const target = m[1].split("#")[0];
    if (target === "" || /^[a-z][a-z+.-]*:/i.test(target)) continue;
    links.push(target);
  }
  return links;
}

test("installed: the programs, the packages, and every document with its links", (t) => {
  const prefix = mkdtempSync(join(tmpdir(), "pendra-install-"));
  t.after(() => rmSync(prefix, { recursive: true, force: true }));
  execFileSync(cmake, ["--install", build, "--prefix", prefix], { encoding: "utf8" });
  const doc = join(prefix, "share/doc/pendra");

  for (const path of ["bin/pendra-sensors", "sbin/pendra-fan-helper", "share/doc/pendra/README.md"]) {
    assert.ok(existsSync(join(prefix, path)), `${path} is not installed`);
  }
  // Every doc of the source tree, and every example.
  const installed = new Set(files(prefix).map((f) => relative(doc, f)));
  for (const folder of ["docs", "examples"]) {
    for (const f of files(join(repo, folder))) {
      assert.ok(installed.has(relative(repo, f)), `${relative(repo, f)} is not installed`);
    }
  }
  // The client package, whole: what stage.mjs lays out.
  for (const f of ["package.json", "index.cjs", "index.mjs", "index.d.cts", "index.d.mts", "types/snapshot.d.ts", "schema/snapshot.schema.json"]) {
    assert.ok(installed.has(`client/${f}`), `client/${f} is not installed`);
  }

  const markdown = files(doc).filter((f) => f.endsWith(".md"));
  assert.ok(markdown.length >= 10, `only ${markdown.length} documents installed`);
  const broken = [];
  for (const file of markdown) {
    for (const link of localLinks(readFileSync(file, "utf8"))) {
      if (!existsSync(resolve(dirname(file), decodeURIComponent(link)))) broken.push(`${relative(doc, file)}: ${link}`);
    }
  }
  assert.deepEqual(broken, []);
  assert.ok(localLinks(readFileSync(join(doc, "README.md"), "utf8")).length >= 10, "the README has no links to check");
});
