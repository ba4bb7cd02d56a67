// What a program writes, where it is larger than the page holds in memory:
// written as it is made into a file of the page's own on disk (the origin's
// private file system, which a worker writes to at once, so that the run
// waits on the disk and memory stays flat).

// Writes cost less in few large blocks.
const BLOCK_BYTES = 8 << 20;

/**
 * A file of the page's own, `name`, written anew: `end` closes it, with what
 * is left to write if the run was whole.
 * @param {string} name
 */
export async function storedFile(name) {
  const handle = await (await navigator.storage.getDirectory()).getFileHandle(name, {create: true});
  const access = await handle.createSyncAccessHandle();
  access.truncate(0);
  const block = new Uint8Array(BLOCK_BYTES);
  let filledBytes = 0, sizeBytes = 0;
  function writeBlock() {
    for (let at = 0; at < filledBytes;) at += access.write(block.subarray(at, filledBytes), {at: sizeBytes + at});
    sizeBytes += filledBytes;
    filledBytes = 0;
  }
  return {
    /** @param {Uint8Array} chunk */
    write(chunk) {
      for (let at = 0; at < chunk.length;) {
        const n = Math.min(chunk.length - at, BLOCK_BYTES - filledBytes);
        block.set(chunk.subarray(at, at + n), filledBytes);
        filledBytes += n;
        at += n;
        if (filledBytes === BLOCK_BYTES) writeBlock();
      }
    },
    /** @param {boolean} whole */
    end(whole) {
      try {
        if (whole) writeBlock();
        access.flush();
      } finally {
        access.close();
      }
    },
  };
}
