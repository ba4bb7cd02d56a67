// The page's side of a worker's jobs. Each request is a job with its own id
// and a promise of its value; its progress goes to the one who asked, and an
// AbortSignal ends it. The page hands a worker one job at a time and keeps
// the rest in order, so that it always knows which job a worker is running: a
// job ended before it starts is taken out of the queue, and one ended while
// it runs ends the worker, as nothing else stops a run, and a fresh one takes
// its place.

/**
 * @typedef {object} Job
 * @property {number} id
 * @property {Task<JobKind>} task
 * @property {AbortSignal} signal
 * @property {(sizeBytes: number) => void} onProgress
 * @property {(bytes: Uint8Array) => Promise<void>} onPart
 * @property {(value: JobValues[JobKind]) => void} resolve
 * @property {(reason: Error) => void} reject
 * @property {() => void} abort          listens to the signal
 */

// Files up to this size are read by the page and handed over with their job;
// those of the next jobs, up to this many, are read while the worker runs
// one. Reading a small file waits on the browser more than it works, and
// reads side by side wait together.
const HANDED_AHEAD_BYTES = 1 << 20;
const READ_AHEAD_JOBS = 16;

// Jobs asked for ahead of the one awaited: enough for the queue to read
// their files ahead, few enough that a folder of any size waits as a handful.
const ASKED_AHEAD_JOBS = 2 * READ_AHEAD_JOBS;

/**
 * The values of `count` jobs, each asked for by `ask(i)`, awaited in order:
 * `valueOf(i)` gives the i-th, asking for the next ones ahead of it, so that
 * the queue holds them while the one awaited runs.
 * @template T
 * @param {number} count @param {(i: number) => Promise<T>} ask
 * @returns {(i: number) => Promise<T>}
 */
export function askAhead(count, ask) {
  /** @type {Map<number, Promise<T>>} */
  const asked = new Map();
  let next = 0;
  return (i) => {
    for (; next < Math.min(count, i + 1 + ASKED_AHEAD_JOBS); next++) {
      const value = ask(next);
      value.catch(() => {});   // each is awaited in its turn, and says why there
      asked.set(next, value);
    }
    const value = /** @type {Promise<T>} */ (asked.get(i));
    asked.delete(i);   // its value is the caller's alone from now on
    return value;
  };
}

// Whether the page has read a file that a worker could not (WebKit lets no
// worker of a page from file:// read a chosen file): then no worker need try,
// which costs WebKit up to some tens of milliseconds a job.
let pageReads = false;

/** A job ended because its signal was aborted: the result it was for is gone. */
export class Dropped extends Error {
  constructor() {
    super("dropped");
    this.name = "Dropped";
  }
}

/** A worker that could not start or stopped, and why. */
export class Stopped extends Error {
  /** @param {string} message */
  constructor(message) {
    super(message);
    this.name = "Stopped";
  }
}

/**
 * One worker's jobs.
 * @typedef {object} JobQueue
 * @property {<K extends JobKind>(task: Task<K>, signal: AbortSignal,
 *            onProgress?: (sizeBytes: number) => void, onPart?: (bytes: Uint8Array) => Promise<void>) =>
 *           Promise<JobValues[K]>} run
 *   Runs a job when the ones before it have run, and gives its value; the
 *   signal ends it, waiting or running, with Dropped. Each part it hands
 *   over goes to `onPart`, and the job waits until that has written it.
 */

/**
 * The jobs of one worker, which `startWorker` starts and the user knows as
 * `name`, whose runs instantiate the page's module once it is compiled.
 * @param {() => Worker} startWorker
 * @param {string} name
 * @param {Promise<WebAssembly.Module>} compiled
 * @returns {JobQueue}
 */
export function createJobQueue(startWorker, name, compiled) {
  /** @type {Job[]} */
  let queue = [];
  /** @type {Job | null} */
  let running = null;
  /** @type {Worker | null} */
  let worker = null;
  /** @type {WebAssembly.Module | null} */
  let module = null;
  let nextId = 0;
  /** @type {string | null} */
  let broken = null;
  /** @type {Map<Job, Promise<ArrayBuffer> | null>} */
  const ahead = new Map();

  /** @param {string} why */
  const stopped = (why) =>
    new Stopped(`The page's ${name} stopped: ${why}. Reload the page, then choose the file again.`);

  /** @param {Job} job @param {(job: Job) => void} settle */
  function finish(job, settle) {
    job.signal.removeEventListener("abort", job.abort);
    settle(job);
  }

  // Every job waiting on a worker that failed fails with it, saying so.
  /** @param {string} why */
  function failAll(why) {
    endWorker();
    const lost = running ? [running, ...queue] : queue;
    running = null;
    queue = [];
    ahead.clear();
    for (const job of lost) finish(job, (j) => j.reject(stopped(why)));
  }

  function endWorker() {
    worker?.terminate();
    worker = null;
  }

  // A worker is started before its first job, so that the job need not
  // wait for it; one that failed is started again only for a job.
  function launch() {
    const launched = worker = startWorker();
    launched.onmessage = answered;
    launched.onerror = (event) => {
      event.preventDefault();
      failAll(event.message || "its script could not start");
    };
    launched.onmessageerror = () => failAll("a message from it could not be read");
    return launched;
  }

  // A small file is read by the page and handed over with its job, the
  // next jobs' while the worker runs this one: for the songs of a folder,
  // reading costs little time of its own, and where a worker may not read a
  // chosen file (WebKit, from file://) it need not ask for it. One that
  // cannot be read here (gone since it was chosen) fails its job: a worker
  // reading it would find it empty, and take it for a file that is not a song.
  /** @param {Job} job @returns {Promise<ArrayBuffer> | null} */
  function readSmall(job) {
    if (job.task.file.size > HANDED_AHEAD_BYTES) return null;
    const reading = job.task.file.arrayBuffer();
    reading.catch(() => {});   // said when its job comes to run
    return reading;
  }

  function pump() {
    if (running || !module || queue.length === 0) return;
    const job = running = /** @type {Job} */ (queue.shift());
    const reading = ahead.has(job) ? ahead.get(job) ?? null : readSmall(job);
    ahead.delete(job);
    for (const next of queue.slice(0, READ_AHEAD_JOBS)) if (!ahead.has(next)) ahead.set(next, readSmall(next));
    /** @type {Posted} */
    const posted = {...job.task, id: job.id, module, ...(pageReads ? {pageReads: /** @type {const} */ (true)} : {})};
    /** @param {ArrayBuffer | null} bytes */
    const post = (bytes) => (worker ?? launch()).postMessage(bytes ? {...posted, bytes} : posted, bytes ? [bytes] : []);
    if (!reading) post(null);
    else reading.then((bytes) => { if (running === job) post(bytes); }, (e) => {
      if (running === job) settled(job, (j) => j.reject(e instanceof Error ? e : new Error(String(e))));
    });
  }

  /** @param {MessageEvent<Answer>} event */
  function answered(event) {
    const answer = event.data, job = running;
    if (!job || answer.id !== job.id) return;
    if (answer.type === "progress") {
      job.onProgress(answer.sizeBytes);
    } else if (answer.type === "part") {
      writePart(job, answer.bytes, /** @type {Worker} */ (event.target));
    } else if (answer.type === "read") {
      handOver(job, answer.atBytes, answer.endBytes, /** @type {Worker} */ (event.target));
    } else {
      settled(job, answer.type === "done" ? (j) => j.resolve(answer.value) : (j) => j.reject(new Error(answer.message)));
    }
  }

  // A job's end, and the next job's start.
  /** @param {Job} job @param {(job: Job) => void} settle */
  function settled(job, settle) {
    running = null;
    finish(job, settle);
    pump();
  }

  // A file the worker may not read is read here, from `atBytes` up to
  // `endBytes`, and handed over.
  /** @param {Job} job @param {number} atBytes @param {number} endBytes @param {Worker} to */
  async function handOver(job, atBytes, endBytes, to) {
    /** @type {Handed} */
    let reply;
    try {
      const bytes = await job.task.file.slice(atBytes, endBytes).arrayBuffer();
      reply = {id: job.id, type: "bytes", atBytes, bytes};
      pageReads = true;
    } catch (e) {
      reply = {id: job.id, type: "unreadable", atBytes, message: String(e)};
    }
    if (running === job && worker === to) to.postMessage(reply, reply.type === "bytes" ? [reply.bytes] : []);
  }

  // A part the job made, written by the one who asked; the worker waits to
  // hear that it is, or why not, before it makes the next, and makes it in
  // the memory given back.
  /** @param {Job} job @param {Uint8Array} bytes @param {Worker} to */
  async function writePart(job, bytes, to) {
    /** @type {Handed} */
    let reply;
    try {
      await job.onPart(bytes);
      reply = {id: job.id, type: "written", bytes: bytes.buffer};
    } catch (e) {
      reply = {id: job.id, type: "unwritten", message: String(e)};
    }
    if (running === job && worker === to) to.postMessage(reply, reply.type === "written" ? [reply.bytes] : []);
  }

  // Ends a job whose signal was aborted: waiting, it leaves the queue;
  // running, it ends its worker.
  /** @param {Job} job */
  function drop(job) {
    if (running === job) {
      endWorker();
      launch();
      running = null;
    } else {
      queue = queue.filter((waiting) => waiting !== job);
      ahead.delete(job);
    }
    finish(job, (j) => j.reject(new Dropped()));
    pump();
  }

  compiled.then((compiledModule) => {
    module = compiledModule;
    launch();
    pump();
  }, (e) => {
    broken = `its WebAssembly could not be compiled (${e})`;
    failAll(broken);
  });

  return {
    run(task, signal, onProgress = () => {}, onPart = async () => {}) {
      return new Promise((resolve, reject) => {
        if (signal.aborted) return reject(new Dropped());
        if (broken) return reject(stopped(broken));
        /** @type {Job} */
        const job = {id: nextId++, task, signal, onProgress, onPart, reject, abort: () => drop(job),
                     resolve: /** @type {(value: JobValues[JobKind]) => void} */ (resolve)};
        signal.addEventListener("abort", job.abort);
        queue.push(job);
        pump();
      });
    },
  };
}
