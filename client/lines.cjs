"use strict";
// Whole lines out of a byte stream. A read may end inside a line, or inside
// a character of several bytes: the stream's decoder holds such bytes back,
// and the rest of a line waits for its line feed. Only whole, non-empty
// lines are handed on; a line that grows past `maxLength` characters
// without a line feed is dropped (reported to `onDropped`), so a broken peer
// cannot make the host hold without bound.

/**
 * @param {import("node:stream").Readable} stream
 * @param {(line: string) => void} onLine
 * @param {{ maxLength?: number, onDropped?: (length: number) => void }} [options]
 */
function onLines(stream, onLine, options = {}) {
  const maxLength = options.maxLength ?? 1 << 20;
  const onDropped = options.onDropped ?? (() => {});
  let pending = "";
  let dropping = 0;
  stream.setEncoding("utf8");
  stream.on("data", (chunk) => {
    let from = 0;
    for (let lf = chunk.indexOf("\n"); lf >= 0; lf = chunk.indexOf("\n", from)) {
      const line = pending + chunk.slice(from, lf);
      pending = "";
      from = lf + 1;
      if (dropping > 0) onDropped(dropping + line.length);
      else if (line.length > maxLength) onDropped(line.length);
      else if (line.length > 0) onLine(line);
      dropping = 0;
    }
    if (dropping > 0) {
      dropping += chunk.length - from;
      return;
    }
    pending += chunk.slice(from);
    if (pending.length > maxLength) {
      dropping = pending.length;
      pending = "";
    }
  });
}

module.exports = { onLines };
