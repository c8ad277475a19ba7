// Holds the TypeScript declarations in docs/types/ to the JSON Schemas in
// docs/, member by member: every object's members, which of them are
// required, and each member's type down to its literal values, written out
// from the schemas as type-level equalities that the compiler checks. The
// protocol's declarations export one type per schema definition and no
// other. The host example is compiled in the same program, with its own
// settings, against the same declarations.
// Usage: node types.mjs <source folder>
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const source = resolve(process.argv[2]);
const here = dirname(fileURLToPath(import.meta.url));
const typesDir = join(source, "docs/types");
const schemas = {
  snapshot: JSON.parse(readFileSync(join(source, "docs/snapshot.schema.json"), "utf8")),
  protocol: JSON.parse(readFileSync(join(source, "docs/fan-protocol.schema.json"), "utf8")),
};

const pascal = (name) => name[0].toUpperCase() + name.slice(1);
const literal = (v) => JSON.stringify(v);
const union = (texts) => (texts.length === 0 ? "never" : texts.join(" | "));
const isObject = (s) => s.type === "object" && s.properties !== undefined;

// One check per line, each labelled with the schema place it stands for.
const checks = [];
const check = (label, a, b) => checks.push({ label, text: `same<${a}, ${b}>("same");` });

// The type a schema stands for, as TypeScript text; `named` gives the text
// for a reference to one of the schema's definitions.
function typeText(s, schema, named) {
  if (s.$ref) {
    const name = s.$ref.split("/").pop();
    return named ? named(name) : typeText(schema.$defs[name], schema, named);
  }
  // A member that may never be there ({"not": {}}) can hold nothing.
  if (s.not && Object.keys(s.not).length === 0) return "never";
  if ("const" in s) return literal(s.const);
  if (s.enum) return union(s.enum.map(literal));
  if (s.oneOf) return union(s.oneOf.map((b) => typeText(b, schema, named)));
  const kinds = [s.type].flat().map((t) => {
    if (t === "string" || t === "boolean" || t === "null") return t;
    if (t === "number" || t === "integer") return "number";
    if (t === "array") return `(${typeText(s.items, schema, named)})[]`;
    throw new Error(`no TypeScript text for ${JSON.stringify(s)}`);
  });
  return union(kinds);
}

// The checks of one object schema at the TypeScript type `at`. Members that
// are objects written inline (the snapshot's) are followed into.
function objectChecks(s, at, label, schema, named) {
  const keys = Object.keys(s.properties);
  check(`${label}: members`, `keyof ${at}`, union(keys.map(literal)));
  check(`${label}: required members`, `RequiredKeys<${at}>`, union((s.required ?? []).map(literal)));
  for (const [key, member] of Object.entries(s.properties)) {
    const place = `${label}.${key}`;
    const value = `Required<${at}>[${literal(key)}]`;
    if (isObject(member)) {
      objectChecks(member, value, place, schema, named);
    } else if (member.type === "array" && isObject(member.items)) {
      check(`${place}: an array`, value, `${value}[number][]`);
      objectChecks(member.items, `${value}[number]`, `${place}[]`, schema, named);
    } else {
      check(`${place}: type`, value, typeText(member, schema, named));
    }
  }
}

objectChecks(schemas.snapshot, "S.Snapshot", "snapshot", schemas.snapshot, undefined);
const protocolType = (name) => `P.${pascal(name)}`;
for (const [name, s] of Object.entries(schemas.protocol.$defs)) {
  if (isObject(s)) objectChecks(s, protocolType(name), name, schemas.protocol, protocolType);
  else check(name, protocolType(name), typeText(s, schemas.protocol, protocolType));
}

const dir = mkdtempSync(join(tmpdir(), "pendra-types-"));
let failures = 0;
try {
  const header = [
    `import type * as S from ${literal(join(typesDir, "snapshot.js"))};`,
    `import type * as P from ${literal(join(typesDir, "fan-protocol.js"))};`,
    "type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;",
    "type RequiredKeys<T> = { [K in keyof T]-?: {} extends Pick<T, K> ? never : K }[keyof T];",
    'declare function same<A, B>(ok: Equal<A, B> extends true ? "same" : { declared: A; schema: B }): void;',
  ];
  const generated = join(dir, "checks.mts");
  writeFileSync(generated, [...header, ...checks.map((c) => c.text)].join("\n") + "\n");
  const labelOfLine = (line) => checks[line - header.length]?.label;

  // The example's own settings, with the locked node declarations.
  const configPath = join(source, "examples/host/tsconfig.json");
  const config = ts.getParsedCommandLineOfConfigFile(configPath, {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
  if (!config || config.errors.length > 0) throw new Error(`${configPath}: cannot be read`);
  const options = { ...config.options, typeRoots: [join(here, "node_modules/@types")], skipLibCheck: false };
  const roots = [generated, join(typesDir, "snapshot.d.ts"), join(typesDir, "fan-protocol.d.ts"), ...config.fileNames];
  const program = ts.createProgram(roots, options);

  for (const d of ts.getPreEmitDiagnostics(program)) {
    const message = ts.flattenDiagnosticMessageText(d.messageText, "\n");
    if (d.file) {
      const { line } = d.file.getLineAndCharacterOfPosition(d.start ?? 0);
      const label = d.file.fileName === generated ? labelOfLine(line) : undefined;
      console.error(label ? `declared and schema differ at ${label}: ${message}` : `${d.file.fileName}:${line + 1}: ${message}`);
    } else {
      console.error(message);
    }
    failures++;
  }

  // One exported type per protocol definition, and no other.
  const checker = program.getTypeChecker();
  const protocolFile = program.getSourceFile(join(typesDir, "fan-protocol.d.ts"));
  const exported = new Set(checker.getExportsOfModule(checker.getSymbolAtLocation(protocolFile)).map((s) => s.name));
  const defined = new Set(Object.keys(schemas.protocol.$defs).map(pascal));
  const missing = (from, to, what) => {
    for (const name of from) {
      if (to.has(name)) continue;
      console.error(`${name}: ${what}`);
      failures++;
    }
  };
  missing(exported, defined, "declared, not in the schema");
  missing(defined, exported, "in the schema, not declared");

  console.log(`${checks.length} member checks; ${config.fileNames.length} example files compiled`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);
