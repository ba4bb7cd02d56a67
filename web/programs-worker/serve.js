// A worker's side of its jobs: each message from the page is one job, with
// its id, run to its end before the next comes (the page hands over one at a
// time); each answer names the job it is for.

import {fileSource, readAhead} from "./run.js";

/** @typedef {import("./run.js").Source} Source */
/**
 * A song as a job reads it: as the module's entries read it, which may
 * sleep until a slice has come; and `forMain()`, as the programs' mains read
 * it, which cannot: each read made at once.
 * @typedef {Source & {forMain(): Promise<Source>}} Song
 */
/**
 * The work of one kind of job: its value, and what to hand over with it.
 * @template {JobKind} K
 * @typedef {(job: Task<K> & {id: number, module: WebAssembly.Module}, song: Song,
 *            onProgress: (sizeBytes: number) => void, onPart: (bytes: Uint8Array) => Promise<ArrayBuffer>) =>
 *           Promise<{value: JobValues[K], transfer?: Transferable[]}>} Work
 */
/** @typedef {{[K in JobKind]?: Work<K>}} Works */

/** @type {Map<string, (handed: Handed) => void>} */
const handed = new Map();

/** @param {Answer} answer @param {Transferable[]} [transfer] */
const answer = (answer, transfer = []) => postMessage(answer, transfer);

/** @param {Uint8Array} bytes @returns {Source} */
const bytesSource = (bytes) => ({size: bytes.length, read: (at, length) => bytes.subarray(at, at + length)});

// Whether this worker may read the chosen file itself: WebKit lets no worker
// of a page from file:// read one, and the page reads it instead.
/** @param {Blob} file */
function readable(file) {
  try {
    new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
    return true;
  } catch (e) {
    if (!(e instanceof DOMException) || e.name !== "NotReadableError") throw e;
    return false;
  }
}

// The bytes of a job's file from `atBytes` to `endBytes`, read by the page.
/** @param {number} id @param {number} atBytes @param {number} endBytes @returns {Promise<Uint8Array>} */
function readByPage(id, atBytes, endBytes) {
  answer({id, type: "read", atBytes, endBytes});
  return new Promise((resolve, reject) => handed.set(`${id} ${atBytes}`, (reply) => {
    if (reply.type === "bytes") resolve(new Uint8Array(reply.bytes));
    else reject(new Error(reply.type === "unreadable" ? reply.message : "no bytes handed over"));
  }));
}

// The song of a job: the bytes the page handed over with it, if it did;
// else the chosen file, read by this worker where it may; else read by the
// page, a slice at a time as the entries come to it, and for a main, whole.
/** @param {Posted} job @returns {Song} */
function songOf(job) {
  const {file, id} = job;
  if (job.bytes) {
    const whole = bytesSource(new Uint8Array(job.bytes));
    return {...whole, forMain: async () => whole};
  }
  if (!job.pageReads && readable(file)) {
    const read = fileSource(file);
    return {...read, forMain: async () => read};
  }
  const slice = (/** @type {number} */ at, /** @type {number} */ length) =>
    readByPage(id, at, Math.min(file.size, at + length));
  return {...readAhead(file.size, slice), forMain: async () => bytesSource(await slice(0, file.size))};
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
  return new Promise((resolve, reject) => handed.set(`${id}`, (reply) => {
    if (reply.type === "written") resolve(reply.bytes);
    else reject(new Unwritten(reply.type === "unwritten" ? reply.message : "no word of the part written"));
  }));
}

/**
 * Serves the jobs of each kind this worker does.
 * @param {Works} works
 */
export function serve(works) {
  onmessage = async (/** @type {MessageEvent<Posted | Handed>} */ event) => {
    const message = event.data;
    if ("type" in message) {
      const key = message.type === "bytes" || message.type === "unreadable" ? `${message.id} ${message.atBytes}`
                                                                              : `${message.id}`;
      handed.get(key)?.(message);
      handed.delete(key);
      return;
    }
    // Each kind's work takes that kind's job, which the page sent.
    const work = /** @type {Work<JobKind> | undefined} */ (works[message.kind]);
    try {
      if (!work) throw new Error(`no job of the kind ${message.kind} here`);
      const progress = (/** @type {number} */ sizeBytes) => answer({id: message.id, type: "progress", sizeBytes});
      const part = (/** @type {Uint8Array} */ bytes) => written(message.id, bytes);
      const {value, transfer} = await work(message, songOf(message), progress, part);
      answer({id: message.id, type: "done", value}, transfer);
    } catch (e) {
      answer({id: message.id, type: "failed", message: String(e)});
    }
  };
}
