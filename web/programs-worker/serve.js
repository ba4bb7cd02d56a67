// A worker's side of its jobs: each message from the page is one job, with
// its id, run to its end before the next comes (the page hands over one at a
// time); each answer names the job it is for.

import {NeedsMore, WHOLE_BYTES, bytesSource, fileSource} from "./run.js";

/** @typedef {import("./run.js").Source} Source */
/**
 * The work of one kind of job: its value, and what to hand over with it.
 * @template {JobKind} K
 * @typedef {(job: Task<K> & {id: number, module: WebAssembly.Module}, song: Source,
 *            onProgress: (sizeBytes: number) => void, onPart: (bytes: Uint8Array) => Promise<ArrayBuffer>) =>
 *           Promise<{value: JobValues[K], transfer?: Transferable[]}>} Work
 */
/** @typedef {{[K in JobKind]?: Work<K>}} Works */

// Where a worker may not read a chosen file (WebKit, from file://), the page
// reads it: a file of up to WHOLE_BYTES whole at once, as a song is read to
// its end; a larger one first its START_BYTES, which is enough for a file
// that is not a song and for a song that breaks early, then, if the program
// reads past them, all of it.
const START_BYTES = 4 << 20;

/** @type {Map<number, (handed: Handed) => void>} */
const handed = new Map();

/** @param {Answer} answer @param {Transferable[]} [transfer] */
const answer = (answer, transfer = []) => postMessage(answer, transfer);

// The chosen file, or, where a worker may not read it, its bytes up to
// `endBytes`, which the page reads for it.
/** @param {Posted} job @param {number} endBytes @returns {Promise<Source>} */
async function songOf(job, endBytes) {
  if (job.bytes) return bytesSource(new Uint8Array(job.bytes), job.file.size);
  try {
    new FileReaderSync().readAsArrayBuffer(job.file.slice(0, 1));
    return fileSource(job.file);
  } catch (e) {
    if (!(e instanceof DOMException) || e.name !== "NotReadableError") throw e;
    answer({id: job.id, type: "read", endBytes});
    /** @type {Handed} */
    const reply = await new Promise((resolve) => handed.set(job.id, resolve));
    if (reply.type !== "bytes") throw new Error(reply.type === "unreadable" ? reply.message : "no bytes handed over");
    return bytesSource(new Uint8Array(reply.bytes), job.file.size);
  }
}

// Why the page could not write a part, in its own words.
class Unwritten extends Error {
  toString() {
    return this.message;
  }
}

// A part of what a job makes, handed over; its promise gives back the
// part's memory once the page has written it, or fails with why it could not.
/** @param {number} id @param {Uint8Array} bytes @returns {Promise<ArrayBuffer>} */
function written(id, bytes) {
  answer({id, type: "part", bytes}, [bytes.buffer]);
  return new Promise((resolve, reject) => handed.set(id, (reply) => {
    if (reply.type === "written") resolve(reply.bytes);
    else reject(new Unwritten(reply.type === "unwritten" ? reply.message : "no word of the part written"));
  }));
}

// A job run on the start of its song, handed over, is run again on the whole
// song if the program reads past that start; one that hands over its parts
// as it makes them cannot start again, and is handed the whole song at once.
/**
 * @param {Work<JobKind>} work @param {Posted} job
 * @param {(sizeBytes: number) => void} onProgress @param {(bytes: Uint8Array) => Promise<ArrayBuffer>} onPart
 */
async function runWhole(work, job, onProgress, onPart) {
  try {
    const whole = job.file.size <= WHOLE_BYTES || ("inParts" in job && job.inParts === true);
    return await work(job, await songOf(job, whole ? job.file.size : START_BYTES), onProgress, onPart);
  } catch (e) {
    if (!(e instanceof NeedsMore)) throw e;
    return await work(job, await songOf(job, job.file.size), onProgress, onPart);
  }
}

/**
 * Serves the jobs of each kind this worker does.
 * @param {Works} works
 */
export function serve(works) {
  onmessage = async (/** @type {MessageEvent<Posted | Handed>} */ event) => {
    const message = event.data;
    if ("type" in message) {
      handed.get(message.id)?.(message);
      handed.delete(message.id);
      return;
    }
    // Each kind's work takes that kind's job, which the page sent.
    const work = /** @type {Work<JobKind> | undefined} */ (works[message.kind]);
    try {
      if (!work) throw new Error(`no job of the kind ${message.kind} here`);
      const progress = (/** @type {number} */ sizeBytes) => answer({id: message.id, type: "progress", sizeBytes});
      const part = (/** @type {Uint8Array} */ bytes) => written(message.id, bytes);
      const {value, transfer} = await runWhole(work, message, progress, part);
      answer({id: message.id, type: "done", value}, transfer);
    } catch (e) {
      answer({id: message.id, type: "failed", message: String(e)});
    }
  };
}
