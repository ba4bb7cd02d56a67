// The page's side of the FLAC worker, which encodes a song's sound as FLAC
// with libFLAC: each call a promise of its answer. The worker starts at the
// first song and stays; a failure of it fails every call waiting.
import flacWorkerScript from "qmarch-flac-worker";

/**
 * A FLAC stream being made, a part of sound at a time.
 * @typedef {object} FlacStream
 * @property {(pcm: ArrayBuffer) => Promise<ArrayBuffer>} encode
 *   the frames made of the next part (16-bit samples, left and right in turn)
 * @property {() => Promise<{head: ArrayBuffer, frames: ArrayBuffer}>} finish
 *   the last frames, and the metadata that goes before the first
 * @property {() => void} drop
 */

/**
 * @typedef {object} FlacEncoder
 * @property {(title: string) => Promise<FlacStream>} start  a stream tagged with a title
 */

const workerUrl = URL.createObjectURL(new Blob([flacWorkerScript], {type: "text/javascript"}));

/** @returns {FlacEncoder} */
export function createFlacEncoder() {
  /** @type {Worker | null} */
  let worker = null;
  let nextId = 0;
  /** @type {Map<number, {resolve: (answer: FlacAnswer) => void, reject: (reason: Error) => void}>} */
  const waiting = new Map();

  /** @param {string} why */
  function failAll(why) {
    worker?.terminate();
    worker = null;
    for (const {reject} of waiting.values()) reject(new Error(`the page's FLAC worker stopped: ${why}`));
    waiting.clear();
  }

  function startWorker() {
    const started = new Worker(workerUrl);
    started.onmessage = (/** @type {MessageEvent<FlacAnswer>} */ event) => {
      const answer = event.data, call = waiting.get(answer.id);
      waiting.delete(answer.id);
      if (answer.type === "failed") call?.reject(new Error(answer.message));
      else call?.resolve(answer);
    };
    started.onerror = (event) => {
      event.preventDefault();
      failAll(event.message || "its script could not start");
    };
    return started;
  }

  /** @param {FlacRequest} message @param {Transferable[]} [transfer] @returns {Promise<FlacAnswer>} */
  function call(message, transfer = []) {
    const id = nextId++;
    worker ??= startWorker();
    worker.postMessage({...message, id}, transfer);
    return new Promise((resolve, reject) => waiting.set(id, {resolve, reject}));
  }

  return {
    async start(title) {
      await call({type: "start", title});
      return {
        async encode(pcm) {
          const answer = await call({type: "encode", pcm}, [pcm]);
          if (answer.type !== "encoded") throw new Error("the FLAC worker gave no frames");
          return answer.frames;
        },
        async finish() {
          const answer = await call({type: "finish"});
          if (answer.type !== "finished") throw new Error("the FLAC worker gave no end");
          return {head: answer.head, frames: answer.frames};
        },
        drop: () => worker?.postMessage({type: "drop", id: nextId++}),
      };
    },
  };
}
