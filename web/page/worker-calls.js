// Calls to a worker of the page's own, each a promise of its answer: the
// worker starts from its packed script at the first call and stays; an
// answer names the call's id, a "failed" one rejects it with its message;
// a worker that fails, or cannot start, fails every call waiting, and the
// next call starts another.
import {scriptUrl} from "./unpack.js";

/** @type {Map<Uint8Array, Promise<string>>} each script, unpacked once */
const addresses = new Map();

/**
 * @template Request, Answer
 * @typedef {object} WorkerCalls
 * @property {(message: Request, transfer?: Transferable[]) => {id: number, answered: Promise<Answer>}} ask
 *   posts a message, and gives its id and its answer to come
 * @property {(message: Request) => void} tell  posts a message that has no answer, if the worker is there
 */

/**
 * @template Request
 * @template {{id: number, type: string}} Answer
 * @param {Uint8Array} packed  the worker's script, as the build packs it
 * @param {string} name  the worker, as a failure names it
 * @returns {WorkerCalls<Request, Answer>}
 */
export function createWorkerCalls(packed, name) {
  /** @type {Promise<Worker> | null} the worker, once its script is unpacked */
  let worker = null;
  let nextId = 0;
  /** @type {Map<number, {resolve: (answer: Answer) => void, reject: (reason: Error) => void}>} */
  const waiting = new Map();

  /** @param {string} why */
  function failAll(why) {
    worker?.then((ended) => ended.terminate(), () => {});
    worker = null;
    for (const {reject} of waiting.values()) reject(new Error(`the page's ${name} stopped: ${why}`));
    waiting.clear();
  }

  async function start() {
    if (!addresses.has(packed)) addresses.set(packed, scriptUrl(packed));
    const started = new Worker(await /** @type {Promise<string>} */ (addresses.get(packed)));
    started.onmessage = (/** @type {MessageEvent<Answer>} */ event) => {
      const answer = event.data, call = waiting.get(answer.id);
      waiting.delete(answer.id);
      if (answer.type === "failed") call?.reject(new Error(/** @type {{message: string}} */ (/** @type {unknown} */ (answer)).message));
      else call?.resolve(answer);
    };
    started.onerror = (event) => {
      event.preventDefault();
      failAll(event.message || "its script could not start");
    };
    return started;
  }

  // Each message in turn, once the worker is there; one that could not
  // start has failed every call already.
  /** @param {Promise<Worker>} to @param {Request & {id: number}} posted @param {Transferable[]} transfer */
  const post = (to, posted, transfer) => to.then((started) => started.postMessage(posted, transfer),
                                                 (e) => failAll(String(e)));

  return {
    ask(message, transfer = []) {
      const id = nextId++;
      /** @type {Promise<Answer>} */
      const answered = new Promise((resolve, reject) => waiting.set(id, {resolve, reject}));
      post(worker ??= start(), {...message, id}, transfer);
      return {id, answered};
    },
    tell(message) {
      if (worker) post(worker, {...message, id: nextId++}, []);
    },
  };
}
