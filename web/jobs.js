// The page's side of a worker's jobs. Each request is a job with its own id
// and a promise of its value; its progress goes to the one who asked. The
// page hands a worker one job at a time and keeps the rest in order, so that
// it always knows which job a worker is running: a job dropped before it
// starts is taken out of the queue, and one dropped while it runs ends the
// worker, as nothing else stops a run, and a fresh one takes its place.

/**
 * @typedef {object} Job
 * @property {number} id
 * @property {Task} request
 * @property {unknown} owner            whose job it is, for `drop`
 * @property {(value: number) => void} progress
 * @property {(value: any) => void} resolve
 * @property {(reason: Error) => void} reject
 */

/** A job ended because the result it was for was dropped. */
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
 * The jobs of one worker, which `start` starts and the user knows as `name`,
 * whose runs instantiate the page's module once it is compiled.
 * @param {() => Worker} start
 * @param {string} name
 * @param {Promise<WebAssembly.Module>} compiled
 */
export function Jobs(start, name, compiled) {
  /** @type {Job[]} */
  let queue = [];
  /** @type {Job | null} */
  let running = null;
  /** @type {Worker | null} */
  let worker = null;
  /** @type {WebAssembly.Module | null} */
  let module = null;
  let next = 0;
  /** @type {string | null} */
  let broken = null;

  /** @param {string} why */
  const Stop = (why) => new Stopped(`The page's ${name} stopped: ${why}. Reload the page, then choose the file again.`);

  // Every job waiting on a worker that failed fails with it, saying so.
  /** @param {string} why */
  function Fail(why) {
    End();
    const lost = running ? [running, ...queue] : queue;
    running = null;
    queue = [];
    for (const job of lost) job.reject(Stop(why));
  }

  function End() {
    worker?.terminate();
    worker = null;
  }

  // A worker is started before its first job, so that the job need not
  // wait for it; one that failed is started again only for a job.
  function Launch() {
    const launched = worker = start();
    launched.onmessage = Answered;
    launched.onerror = (event) => {
      event.preventDefault();
      Fail(event.message || "its script could not start");
    };
    launched.onmessageerror = () => Fail("a message from it could not be read");
    return launched;
  }

  function Pump() {
    if (running || !module || queue.length === 0) return;
    running = /** @type {Job} */ (queue.shift());
    /** @type {Posted} */
    const posted = {...running.request, id: running.id, module};
    (worker ?? Launch()).postMessage(posted);
  }

  /** @param {MessageEvent<Answer>} event */
  function Answered(event) {
    const m = event.data, job = running;
    if (!job || m.id !== job.id) return;
    if (m.type === "progress") {
      job.progress(m.value);
    } else if (m.type === "read") {
      Hand(job, m.end, /** @type {Worker} */ (event.target));
    } else {
      running = null;
      if (m.type === "done") job.resolve(m.value);
      else job.reject(new Error(m.message));
      Pump();
    }
  }

  // A file the worker may not read is read here, up to `end`, and handed over.
  /** @param {Job} job @param {number} end @param {Worker} to */
  async function Hand(job, end, to) {
    /** @type {Handed} */
    let reply;
    try {
      const bytes = await job.request.file.slice(0, end).arrayBuffer();
      reply = {id: job.id, type: "bytes", bytes};
    } catch (e) {
      reply = {id: job.id, type: "unreadable", message: String(e)};
    }
    if (running === job && worker === to) to.postMessage(reply, reply.type === "bytes" ? [reply.bytes] : []);
  }

  compiled.then((compiledModule) => {
    module = compiledModule;
    Launch();
    Pump();
  }, (e) => {
    broken = `its WebAssembly could not be compiled (${e})`;
    Fail(broken);
  });

  return {
    /**
     * Runs a job when the ones before it have run; gives its value.
     * @param {Task} request
     * @param {unknown} owner
     * @param {(value: number) => void} [progress]
     * @returns {Promise<any>}
     */
    run(request, owner, progress = () => {}) {
      return new Promise((resolve, reject) => {
        if (broken) return reject(Stop(broken));
        queue.push({id: next++, request, owner, progress, resolve, reject});
        Pump();
      });
    },
    /**
     * Ends every job of `owner`, waiting or running.
     * @param {unknown} owner
     */
    drop(owner) {
      const dropped = queue.filter((job) => job.owner === owner);
      queue = queue.filter((job) => job.owner !== owner);
      const job = running;
      if (job && job.owner === owner) {
        End();
        Launch();
        dropped.push(job);
        running = null;
      }
      for (const job of dropped) job.reject(new Dropped());
      Pump();
    },
  };
}
