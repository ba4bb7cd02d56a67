// What a program writes, where it is larger than the page holds in memory:
// written as it is made, either into a file of the page's own on disk (the
// origin's private file system, which a worker writes to at once, so that
// the run waits on the disk and memory stays flat), or handed to the page a
// part at a time, for it to write where the user chose.

// Writes, to the disk as to the page, cost less in few large blocks.
const BLOCK_BYTES = 8 << 20;

/**
 * A sink that fills a block and hands each on once full, and the rest at the end.
 * @param {(block: Uint8Array) => void} onBlock  owns the block it is given
 */
function blocks(onBlock) {
  let block = new Uint8Array(BLOCK_BYTES), filledBytes = 0;
  return {
    /** @param {Uint8Array} chunk */
    write(chunk) {
      for (let at = 0; at < chunk.length;) {
        const n = Math.min(chunk.length - at, BLOCK_BYTES - filledBytes);
        block.set(chunk.subarray(at, at + n), filledBytes);
        filledBytes += n;
        at += n;
        if (filledBytes === BLOCK_BYTES) {
          onBlock(block);
          block = new Uint8Array(BLOCK_BYTES);
          filledBytes = 0;
        }
      }
    },
    end() {
      if (filledBytes > 0) onBlock(block.subarray(0, filledBytes));
    },
  };
}

/**
 * A file of the page's own, `name`, written anew: `end` closes it, with what
 * is left to write if the run was whole; `file` gives it as the disk holds it.
 * @param {string} name
 */
export async function storedFile(name) {
  const handle = await (await navigator.storage.getDirectory()).getFileHandle(name, {create: true});
  const access = await handle.createSyncAccessHandle();
  access.truncate(0);
  let sizeBytes = 0;
  const sink = blocks((block) => {
    for (let at = 0; at < block.length;) at += access.write(block.subarray(at), {at: sizeBytes + at});
    sizeBytes += block.length;
  });
  return {
    write: sink.write,
    /** @param {boolean} whole */
    end(whole) {
      try {
        if (whole) sink.end();
        access.flush();
      } finally {
        access.close();
      }
    },
    file: () => handle.getFile(),
  };
}

/**
 * Parts handed to the page as they are made, each moved, not copied.
 * @param {(bytes: ArrayBuffer) => void} hand
 */
export function inParts(hand) {
  const sink = blocks((block) => hand(block.buffer.byteLength === block.length ? block.buffer
                                                                                 : block.slice().buffer));
  return {write: sink.write, end: sink.end};
}
