// @ts-check
// Whole lines out of a byte stream. A read may end inside a line, or inside
// a character of several bytes: the stream's decoder holds such bytes back,
// and the rest of a line waits for its line feed. Only whole, non-empty
// lines are handed on; a line that grows past `maxLength` characters
// without a line feed is dropped, so a broken peer cannot make the host
// hold without bound.

/**
 * @param {import("node:stream").Readable} stream
 * @param {(line: string) => void} onLine
 * @param {number} [maxLength]
 */
export function onLines(stream, onLine, maxLength = 1 << 20) {
  let pending = "";
  let dropping = false;
  stream.setEncoding("utf8");
  stream.on("data", (/** @type {string} */ chunk) => {
    let from = 0;
    for (let lf = chunk.indexOf("\n"); lf >= 0; lf = chunk.indexOf("\n", from)) {
      const line = pending + chunk.slice(from, lf);
      pending = "";
      from = lf + 1;
      if (!dropping && line.length > 0) onLine(line);
      dropping = false;
    }
    if (!dropping) pending += chunk.slice(from);
    if (pending.length > maxLength) {
      pending = "";
      dropping = true;
    }
  });
}
