// A worker's side of its jobs: each message from the page is one job, with
// its id, run to its end before the next comes (the page hands over one at a
// time); each answer names the job it is for.

import {BytesSource, FileSource, NeedsMore} from "./run.js";

/** @typedef {import("./run.js").Source} Source */
/** @typedef {{value: unknown, transfer?: Transferable[]}} Value */
/** @typedef {(job: Posted, song: Source, progress: (value: number) => void) => Promise<Value>} Work */

// Where a worker may not read a chosen file (WebKit, from file://), the page
// reads it, first this much, which is enough for a file that is not a song
// and for most songs; then, if the program reads past it, all of it.
const START = 4 << 20;

/** @type {Map<number, (handed: Handed) => void>} */
const handed = new Map();

/** @param {Answer} answer @param {Transferable[]} [transfer] */
const answer = (answer, transfer = []) => postMessage(answer, transfer);

// The chosen file, or, where a worker may not read it, its bytes up to
// `end`, which the page reads for it.
/** @param {Posted} job @param {number} end @returns {Promise<Source>} */
async function Song(job, end) {
  try {
    new FileReaderSync().readAsArrayBuffer(job.file.slice(0, 1));
    return FileSource(job.file);
  } catch (e) {
    if (!(e instanceof DOMException) || e.name !== "NotReadableError") throw e;
    answer({id: job.id, type: "read", end});
    /** @type {Handed} */
    const reply = await new Promise((resolve) => handed.set(job.id, resolve));
    if (reply.type === "unreadable") throw new Error(reply.message);
    return BytesSource(new Uint8Array(reply.bytes), job.file.size);
  }
}

// A job run on the start of its song, handed over, is run again on the whole
// song if the program reads past that start.
/** @param {Work} work @param {Posted} job @param {(size: number) => void} progress */
async function Whole(work, job, progress) {
  try {
    return await work(job, await Song(job, START), progress);
  } catch (e) {
    if (!(e instanceof NeedsMore)) throw e;
    return await work(job, await Song(job, job.file.size), progress);
  }
}

/**
 * Serves the jobs of each kind this worker does.
 * @param {Partial<Record<JobKind, Work>>} kinds
 */
export function Serve(kinds) {
  onmessage = async (/** @type {MessageEvent<Posted | Handed>} */ event) => {
    const m = event.data;
    if ("type" in m) {
      handed.get(m.id)?.(m);
      handed.delete(m.id);
      return;
    }
    const work = kinds[m.kind];
    try {
      if (!work) throw new Error(`no job of the kind ${m.kind} here`);
      const {value, transfer} = await Whole(work, m, (size) => answer({id: m.id, type: "progress", value: size}));
      answer({id: m.id, type: "done", value}, transfer);
    } catch (e) {
      answer({id: m.id, type: "failed", message: String(e)});
    }
  };
}
