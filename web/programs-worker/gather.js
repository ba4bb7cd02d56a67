// What a program writes, gathered into a Blob: each chunk goes into one
// block, which becomes a part of the Blob whenever it is full. Parts of a few
// large blocks cost less than many small ones, and the block is never more
// than its size, whatever the program writes. The block starts small and
// grows as the program writes: a run of a small song, of which a folder
// makes a thousand, does not take a block of the largest size each time.

const PART_BYTES = 64 << 20;
const FIRST_BYTES = 64 << 10;

// A Blob made in a worker and handed to the page costs more than a run of
// the program on a small song: a small output goes as bytes.
const SMALL_BYTES = 1 << 20;

/**
 * A file as a job hands it to the page: its bytes, moved, if they are no
 * more than `SMALL_BYTES`; else a Blob of them.
 * @typedef {{file: Uint8Array | Blob, transfer: Transferable[]}} Handed
 */

/**
 * Bytes made whole, as they are handed to the page.
 * @param {Uint8Array} bytes @param {string} type @returns {Handed}
 */
export const handed = (bytes, type) => (bytes.length <= SMALL_BYTES ? {file: bytes, transfer: [bytes.buffer]}
                                                                   : {file: new Blob([bytes], {type}), transfer: []});

/**
 * A gathering of chunks: `write` takes each, `blob` gives all of them, and
 * `handed` gives them as they are handed to the page.
 * @typedef {object} Gathered
 * @property {(chunk: Uint8Array) => void} write
 * @property {(type: string) => Blob} blob
 * @property {(type: string) => Handed} handed
 */

/** @returns {Gathered} */
export function gather() {
  /** @type {Blob[]} */
  const parts = [];
  let block = new Uint8Array(FIRST_BYTES), filledBytes = 0;
  /** @param {string} type */
  const blob = (type) => new Blob([...parts, block.subarray(0, filledBytes)], {type});
  return {
    write(chunk) {
      for (let at = 0; at < chunk.length;) {
        if (filledBytes === block.length) {
          const grown = new Uint8Array(block.length * 2);
          grown.set(block);
          block = grown;
        }
        const n = Math.min(chunk.length - at, block.length - filledBytes);
        block.set(chunk.subarray(at, at + n), filledBytes);
        filledBytes += n;
        at += n;
        if (filledBytes === PART_BYTES) {
          parts.push(new Blob([block]));
          filledBytes = 0;
        }
      }
    },
    blob,
    handed: (type) => (parts.length === 0 ? handed(block.subarray(0, filledBytes), type)
                                          : {file: blob(type), transfer: []}),
  };
}
