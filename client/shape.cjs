"use strict";
// The part of JSON Schema 2020-12 that the published schemas use, enough to
// hold a parsed line to one of them without a dependency. A schema with a
// keyword outside this part is refused when it is compiled, not passed over:
// a check that silently skipped a rule would let lines through that the
// schema refuses.

const annotations = new Set(["$schema", "$id", "$comment", "title", "description", "examples", "default", "$defs"]);
const known = new Set([
  ...annotations,
  "$ref", "type", "const", "enum", "properties", "required", "additionalProperties", "items",
  "minItems", "maxItems", "uniqueItems", "minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "multipleOf",
  "minLength", "maxLength", "pattern", "oneOf", "anyOf", "allOf", "not", "if", "then", "else",
]);

const typeOf = (v) => {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  // What JSON cannot write (JSON.stringify makes null of it) is no number.
  if (typeof v === "number") return !Number.isFinite(v) ? "non-finite number" : Number.isInteger(v) ? "integer" : "number";
  return typeof v;
};
const hasType = (v, t) => t === typeOf(v) || (t === "number" && typeOf(v) === "integer");

function equal(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && equal(a[k], b[k]));
}

/**
 * A checker for `schema` (its own `#/$defs/...` references resolved):
 * given a value, the first place and rule it breaks, or null when it holds.
 * `entry` names a definition to check against instead of the whole schema.
 */
function compile(root, entry) {
  const patterns = new Map();
  const seen = new Set();
  const refs = new Map();
  const resolve = (ref) => {
    const known = refs.get(ref);
    if (known !== undefined) return known;
    const m = /^#\/\$defs\/([^/]+)$/.exec(ref);
    if (!m || !root.$defs || !Object.prototype.hasOwnProperty.call(root.$defs, m[1])) {
      throw new Error(`schema: unresolvable reference ${ref}`);
    }
    refs.set(ref, root.$defs[m[1]]);
    return root.$defs[m[1]];
  };
  // Every keyword of every subschema is known before a line is checked.
  const vet = (s, at) => {
    if (typeof s === "boolean" || seen.has(s)) return;
    seen.add(s);
    for (const key of Object.keys(s)) if (!known.has(key)) throw new Error(`schema: ${at}: keyword ${key} is not supported`);
    if (s.$ref) vet(resolve(s.$ref), s.$ref);
    if (s.pattern !== undefined) patterns.set(s.pattern, new RegExp(s.pattern, "u"));
    for (const [k, sub] of Object.entries(s.properties ?? {})) vet(sub, `${at}.${k}`);
    for (const k of ["items", "additionalProperties", "not", "if", "then", "else"]) {
      if (s[k] !== undefined) vet(s[k], `${at}/${k}`);
    }
    for (const k of ["oneOf", "anyOf", "allOf"]) (s[k] ?? []).forEach((sub, i) => vet(sub, `${at}/${k}/${i}`));
    for (const [k, sub] of Object.entries(s.$defs ?? {})) vet(sub, `#/$defs/${k}`);
  };
  const start = entry === undefined ? root : resolve(`#/$defs/${entry}`);
  vet(root, "#");
  vet(start, entry ?? "#");

  // A broken rule, and where: the path is built only for a value that
  // breaks one, on the way back out.
  const fail = (rule, kind = "rule") => ({ path: [], rule, kind });
  const within = (e, step) => (e.path.unshift(step), e);
  // Of the forms a value matches none of, the one it came nearest to: the
  // deepest place it broke, and there one whose fixed values held (a
  // request with the right "cmd" and a misspelt member); when no form
  // stands out, just that.
  const nearest = (errors) => {
    const depth = Math.max(...errors.map((e) => e.path.length));
    let deepest = errors.filter((e) => e.path.length === depth);
    if (deepest.length > 1) deepest = deepest.filter((e) => e.kind !== "value");
    // One form, or every form alike (all wanted an object, say), says it.
    const alike = deepest.length > 0 && deepest.every((e) => e.rule === deepest[0].rule && e.path.join() === deepest[0].path.join());
    if (alike && (depth > 0 || deepest.length > 1)) return deepest[0];
    return fail("matches none of its forms");
  };
  const check = (s, v) => {
    if (s === true) return null;
    if (s === false) return fail("not allowed");
    if (s.$ref) {
      const e = check(resolve(s.$ref), v);
      if (e) return e;
    }
    if (s.type !== undefined) {
      const types = [s.type].flat();
      if (!types.some((t) => hasType(v, t))) return fail(`expected ${types.join(" or ")}, got ${typeOf(v)}`);
    }
    if ("const" in s && !equal(v, s.const)) return fail(`expected ${JSON.stringify(s.const)}`, "value");
    if (s.enum && !s.enum.some((e) => equal(v, e))) return fail(`not one of ${s.enum.map((e) => JSON.stringify(e)).join(", ")}`, "value");
    if (typeof v === "number") {
      if (s.minimum !== undefined && v < s.minimum) return fail(`below ${s.minimum}`);
      if (s.maximum !== undefined && v > s.maximum) return fail(`above ${s.maximum}`);
      if (s.exclusiveMinimum !== undefined && v <= s.exclusiveMinimum) return fail(`not above ${s.exclusiveMinimum}`);
      if (s.exclusiveMaximum !== undefined && v >= s.exclusiveMaximum) return fail(`not below ${s.exclusiveMaximum}`);
      if (s.multipleOf !== undefined && !Number.isInteger(v / s.multipleOf)) return fail(`not a multiple of ${s.multipleOf}`);
    }
    if (typeof v === "string") {
      if (s.minLength !== undefined && [...v].length < s.minLength) return fail(`shorter than ${s.minLength}`);
      if (s.maxLength !== undefined && [...v].length > s.maxLength) return fail(`longer than ${s.maxLength}`);
      if (s.pattern !== undefined && !patterns.get(s.pattern).test(v)) return fail(`does not match ${s.pattern}`);
    }
    if (Array.isArray(v)) {
      if (s.minItems !== undefined && v.length < s.minItems) return fail(`fewer than ${s.minItems} items`);
      if (s.maxItems !== undefined && v.length > s.maxItems) return fail(`more than ${s.maxItems} items`);
      if (s.uniqueItems === true) {
        for (let i = 1; i < v.length; i++) {
          for (let j = 0; j < i; j++) if (equal(v[i], v[j])) return within(fail(`the same as item ${j}`), i);
        }
      }
      if (s.items !== undefined) {
        for (let i = 0; i < v.length; i++) {
          const e = check(s.items, v[i]);
          if (e) return within(e, i);
        }
      }
    }
    if (typeOf(v) === "object") {
      for (const key of s.required ?? []) {
        if (!Object.prototype.hasOwnProperty.call(v, key)) return fail(`${key} is missing`);
      }
      const properties = s.properties ?? {};
      for (const key of Object.keys(v)) {
        const sub = Object.prototype.hasOwnProperty.call(properties, key) ? properties[key] : s.additionalProperties;
        if (sub === undefined) continue;
        const e = check(sub, v[key]);
        if (e) return within(sub === false ? fail("not a member") : e, key);
      }
    }
    for (const sub of s.allOf ?? []) {
      const e = check(sub, v);
      if (e) return e;
    }
    if (s.anyOf) {
      const errors = s.anyOf.map((sub) => check(sub, v));
      if (!errors.includes(null)) return nearest(errors);
    }
    if (s.oneOf) {
      const errors = s.oneOf.map((sub) => check(sub, v));
      const held = errors.filter((e) => e === null).length;
      if (held === 0) return nearest(errors);
      if (held > 1) return fail("matches more than one of its forms");
    }
    if (s.not !== undefined && check(s.not, v) === null) return fail("matches a form it must not");
    if (s.if !== undefined) {
      const branch = check(s.if, v) === null ? s.then : s.else;
      if (branch !== undefined) {
        const e = check(branch, v);
        if (e) return e;
      }
    }
    return null;
  };
  const place = (path) => "$" + path.map((k) => (typeof k === "number" ? `[${k}]` : `.${k}`)).join("");
  return (value) => {
    const e = check(start, value);
    return e === null ? null : `${place(e.path)}: ${e.rule}`;
  };
}

module.exports = { compile };
