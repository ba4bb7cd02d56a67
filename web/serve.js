// A worker's side of its jobs: each message from the page is one job, with
// its id, run to its end before the next comes (the page hands over one at a
// time); each answer names the job it is for.

/** @typedef {{value: unknown, transfer?: Transferable[]}} Value */
/** @typedef {(job: Posted, song: Blob | Uint8Array, progress: (value: number) => void) => Promise<Value>} Work */

/** @type {Map<number, (handed: Handed) => void>} */
const handed = new Map();

/** @param {Answer} answer @param {Transferable[]} [transfer] */
const answer = (answer, transfer = []) => postMessage(answer, transfer);

// The chosen file, or, where a worker may not read it (WebKit, from file://),
// its bytes, which the page reads for it.
/** @param {Posted} job @returns {Promise<Blob | Uint8Array>} */
async function Song(job) {
  try {
    new FileReaderSync().readAsArrayBuffer(job.file.slice(0, 1));
    return job.file;
  } catch (e) {
    if (!(e instanceof DOMException) || e.name !== "NotReadableError") throw e;
    answer({id: job.id, type: "read"});
    /** @type {Handed} */
    const reply = await new Promise((resolve) => handed.set(job.id, resolve));
    if (reply.type === "unreadable") throw new Error(reply.message);
    return new Uint8Array(reply.bytes);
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
      const {value, transfer} = await work(m, await Song(m), (/** @type {number} */ size) => answer({id: m.id, type: "progress", value: size}));
      answer({id: m.id, type: "done", value}, transfer);
    } catch (e) {
      answer({id: m.id, type: "failed", message: String(e)});
    }
  };
}
