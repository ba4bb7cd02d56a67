// The page's side of the FLAC worker, which encodes a song's sound as FLAC
// with libFLAC: each call a promise of its answer (worker-calls.js).
import flacWorkerScript from "qmarch-flac-worker";
import {createWorkerCalls} from "./worker-calls.js";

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

/** @returns {FlacEncoder} */
export function createFlacEncoder() {
  /** @type {import("./worker-calls.js").WorkerCalls<FlacRequest, FlacAnswer>} */
  const {ask, tell} = createWorkerCalls(flacWorkerScript, "FLAC worker");
  /** @param {FlacRequest} message @param {Transferable[]} [transfer] */
  const call = (message, transfer) => ask(message, transfer).answered;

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
        drop: () => tell({type: "drop"}),
      };
    },
  };
}
