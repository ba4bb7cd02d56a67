// What a program writes, gathered into a Blob: each chunk goes into one
// block, which becomes a part of the Blob whenever it is full. Parts of a few
// large blocks cost less than many small ones, and the block is never more
// than its size, whatever the program writes.

const PART_BYTES = 64 << 20;

/**
 * A gathering of chunks: `write` takes each, `blob` gives all of them.
 * @typedef {object} Gathered
 * @property {(chunk: Uint8Array) => void} write
 * @property {(type: string) => Blob} blob
 */

/** @returns {Gathered} */
export function gather() {
  /** @type {Blob[]} */
  const parts = [];
  const block = new Uint8Array(PART_BYTES);
  let filledBytes = 0;
  return {
    write(chunk) {
      for (let at = 0; at < chunk.length;) {
        const n = Math.min(chunk.length - at, PART_BYTES - filledBytes);
        block.set(chunk.subarray(at, at + n), filledBytes);
        filledBytes += n;
        at += n;
        if (filledBytes === PART_BYTES) {
          parts.push(new Blob([block]));
          filledBytes = 0;
        }
      }
    },
    blob(type) {
      parts.push(new Blob([block.subarray(0, filledBytes)]));
      return new Blob(parts, {type});
    },
  };
}
