// The listing jobs: qmarch run on a song for the start and the end of its
// listing, to show, and its size, keeping nothing more; and, asked to save a
// listing, run again for the whole of it, as a Blob.
import {gather} from "./gather.js";
import {runProgram} from "./run.js";

const PREVIEW_BYTES = 1 << 16;   // of the listing, shown on the page
const TAIL_BYTES = 256;          // of its end, enough for the error line

/** @param {Uint8Array} a @param {Uint8Array} b */
function concat(a, b) {
  const c = new Uint8Array(a.length + b.length);
  c.set(a);
  c.set(b, a.length);
  return c;
}

/** @param {import("qmarch-program").Program} program @param {string} name */
const listing = (program, name) => program.callMain([name]);

/** @type {import("./serve.js").Work<"list">} */
export async function listSong(job, song, onProgress) {
  let sizeBytes = 0, preview = new Uint8Array(0), tail = new Uint8Array(0), reportedAt = 0;
  /** @param {Uint8Array} chunk */
  const write = (chunk) => {
    sizeBytes += chunk.length;
    if (preview.length < PREVIEW_BYTES) preview = concat(preview, chunk.subarray(0, PREVIEW_BYTES - preview.length));
    tail = concat(tail.subarray(Math.max(0, tail.length - TAIL_BYTES)),
                  chunk.subarray(Math.max(0, chunk.length - TAIL_BYTES)));
    const now = Date.now();
    if (now - reportedAt > 100) {
      reportedAt = now;
      onProgress(sizeBytes);
    }
  };
  const {status, stderr} = await runProgram({thisProgram: "qmarch", module: job.module, song, name: job.name, write,
                                             start: listing});
  const text = new TextDecoder("latin1");
  return {value: {status, sizeBytes, stderr, preview: text.decode(preview), tail: text.decode(tail)}};
}

/** @type {import("./serve.js").Work<"save">} */
export async function saveListing(job, song) {
  const gathered = gather();
  await runProgram({thisProgram: "qmarch", module: job.module, song, name: job.name, write: gathered.write,
                    start: listing});
  return {value: gathered.blob("text/plain")};
}
