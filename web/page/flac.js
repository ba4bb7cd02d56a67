// The page's side of the FLAC worker, which encodes a song's sound as FLAC
// with libFLAC: each call a promise of its answer. The worker starts at the
// first song and stays; a failure of it fails every call waiting.
import flacWorkerScript from "qmarch-flac-worker";
import {scriptUrl} from "./unpack.js";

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

/** @type {Promise<string> | null} the script, unpacked for the first worker */
let workerUrl = null;

/** @returns {FlacEncoder} */
export function createFlacEncoder() {
  /** @type {Promise<Worker> | null} the worker, once its script is unpacked */
  let worker = null;
  let nextId = 0;
  /** @type {Map<number, {resolve: (answer: FlacAnswer) => void, reject: (reason: Error) => void}>} */
  const waiting = new Map();

  /** @param {string} why */
  function failAll(why) {
    worker?.then((ended) => ended.terminate(), () => {});
    worker = null;
    for (const {reject} of waiting.values()) reject(new Error(`the page's FLAC worker stopped: ${why}`));
    waiting.clear();
  }

  async function startWorker() {
    workerUrl ??= scriptUrl(flacWorkerScript);
    const started = new Worker(await workerUrl);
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
    const answered = new Promise((resolve, reject) => waiting.set(id, {resolve, reject}));
    post(worker ??= startWorker(), {...message, id}, transfer);
    return /** @type {Promise<FlacAnswer>} */ (answered);
  }

  // Each message in turn, once the worker is there; one that could not
  // start has failed every call already.
  /** @param {Promise<Worker>} to @param {FlacPosted} posted @param {Transferable[]} [transfer] */
  const post = (to, posted, transfer = []) => to.then((started) => started.postMessage(posted, transfer),
                                                      (e) => failAll(String(e)));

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
        drop: () => worker && post(worker, {type: "drop", id: nextId++}),
      };
    },
  };
}
