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
  "minItems", "maxItems", "minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "multipleOf",
  "minLength", "maxLength", "pattern", "oneOf", "anyOf", "allOf", "not", "if", "then", "else",
]);

const typeOf = (v) => {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  if (typeof v === "number") return Number.isInteger(v) ? "integer" : "number";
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
  const resolve = (ref) => {
    const m = /^#\/\$defs\/([^/]+)$/.exec(ref);
    if (!m || !root.$defs || !Object.prototype.hasOwnProperty.call(root.$defs, m[1])) {
      throw new Error(`schema: unresolvable reference ${ref}`);
    }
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

  const check = (s, v, at) => {
    if (s === true) return null;
    if (s === false) return `${at}: not allowed`;
    if (s.$ref) {
      const e = check(resolve(s.$ref), v, at);
      if (e) return e;
    }
    if (s.type !== undefined) {
      const types = [s.type].flat();
      if (!types.some((t) => hasType(v, t))) return `${at}: expected ${types.join(" or ")}, got ${typeOf(v)}`;
    }
    if ("const" in s && !equal(v, s.const)) return `${at}: expected ${JSON.stringify(s.const)}`;
    if (s.enum && !s.enum.some((e) => equal(v, e))) return `${at}: not one of ${s.enum.map((e) => JSON.stringify(e)).join(", ")}`;
    if (typeof v === "number") {
      if (s.minimum !== undefined && v < s.minimum) return `${at}: below ${s.minimum}`;
      if (s.maximum !== undefined && v > s.maximum) return `${at}: above ${s.maximum}`;
      if (s.exclusiveMinimum !== undefined && v <= s.exclusiveMinimum) return `${at}: not above ${s.exclusiveMinimum}`;
      if (s.exclusiveMaximum !== undefined && v >= s.exclusiveMaximum) return `${at}: not below ${s.exclusiveMaximum}`;
      if (s.multipleOf !== undefined && !Number.isInteger(v / s.multipleOf)) return `${at}: not a multiple of ${s.multipleOf}`;
    }
    if (typeof v === "string") {
      const length = [...v].length;
      if (s.minLength !== undefined && length < s.minLength) return `${at}: shorter than ${s.minLength}`;
      if (s.maxLength !== undefined && length > s.maxLength) return `${at}: longer than ${s.maxLength}`;
      if (s.pattern !== undefined && !patterns.get(s.pattern).test(v)) return `${at}: does not match ${s.pattern}`;
    }
    if (Array.isArray(v)) {
      if (s.minItems !== undefined && v.length < s.minItems) return `${at}: fewer than ${s.minItems} items`;
      if (s.maxItems !== undefined && v.length > s.maxItems) return `${at}: more than ${s.maxItems} items`;
      if (s.items !== undefined) {
        for (let i = 0; i < v.length; i++) {
          const e = check(s.items, v[i], `${at}[${i}]`);
          if (e) return e;
        }
      }
    }
    if (typeOf(v) === "object") {
      for (const key of s.required ?? []) {
        if (!Object.prototype.hasOwnProperty.call(v, key)) return `${at}: ${key} is missing`;
      }
      const properties = s.properties ?? {};
      for (const [key, value] of Object.entries(v)) {
        const place = `${at}.${key}`;
        const sub = Object.prototype.hasOwnProperty.call(properties, key) ? properties[key] : s.additionalProperties;
        if (sub === undefined) continue;
        const e = check(sub, value, place);
        if (e) return sub === false ? `${place}: not a member` : e;
      }
    }
    for (const sub of s.allOf ?? []) {
      const e = check(sub, v, at);
      if (e) return e;
    }
    if (s.anyOf && !s.anyOf.some((sub) => check(sub, v, at) === null)) return `${at}: matches none of its forms`;
    if (s.oneOf) {
      const errors = s.oneOf.map((sub) => check(sub, v, at));
      const held = errors.filter((e) => e === null).length;
      if (held === 0) return s.oneOf.length === 1 ? errors[0] : `${at}: matches none of its forms`;
      if (held > 1) return `${at}: matches more than one of its forms`;
    }
    if (s.not !== undefined && check(s.not, v, at) === null) return `${at}: matches a form it must not`;
    if (s.if !== undefined) {
      const branch = check(s.if, v, at) === null ? s.then : s.else;
      if (branch !== undefined) {
        const e = check(branch, v, at);
        if (e) return e;
      }
    }
    return null;
  };
  return (value) => check(start, value, "$");
}

module.exports = { compile };
