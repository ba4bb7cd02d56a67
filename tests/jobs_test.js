"use strict";
// The page's job layer, in Node.js, over workers of its own making that
// answer as the test tells them: jobs run one at a time, in order, each
// answer going to the job that asked; a job dropped while it waits never
// runs, and one dropped while it runs ends its worker, the next job starting
// a fresh one; a worker that fails fails every job waiting on it, saying so;
// a file the worker may not read is read for it; and nothing runs where the
// WebAssembly could not be compiled.
// Usage: node tests/jobs_test.js JOBS_JS
const assert = require("assert");
const path = require("path");
const url = require("url");

// A worker that keeps what it is sent, for the test to answer.
class FakeWorker {
  constructor(started) {
    this.posted = [];
    this.ended = false;
    started.push(this);
  }
  postMessage(message, transfer = []) {
    this.posted.push({message, transfer});
  }
  terminate() {
    this.ended = true;
  }
  answer(data) {
    this.onmessage({data, target: this});
  }
  fail(message) {
    this.onerror({message, preventDefault() {}});
  }
  get last() {
    return this.posted[this.posted.length - 1].message;
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const outcome = (promise) => promise.then((value) => ({value}), (error) => ({error}));
const task = (name) => ({kind: "list", file: new Blob([name]), name});

async function main() {
  const {Jobs, Dropped, Stopped} = await import(url.pathToFileURL(path.resolve(process.argv[2])).href);
  const module = {compiled: true};

  {
    const started = [], jobs = Jobs(() => new FakeWorker(started), "lister", Promise.resolve(module));
    const sizes = [], a = outcome(jobs.run(task("a"), "A", (size) => sizes.push(size)));
    const b = outcome(jobs.run(task("b"), "B"));
    await settle();
    const [worker] = started;
    assert.deepStrictEqual(worker.posted.map((p) => p.message.name), ["a"], "one job at a time");
    assert.strictEqual(worker.last.module, module, "each job carries the compiled module");
    const first = worker.last.id;
    worker.answer({id: first + 1, type: "done", value: "not yours"});
    worker.answer({id: first, type: "progress", value: 10});
    worker.answer({id: first, type: "done", value: "listed"});
    await settle();
    assert.deepStrictEqual([await a, sizes], [{value: "listed"}, [10]], "the value and progress of its own job");
    worker.answer({id: worker.last.id, type: "failed", message: "NotFoundError: gone"});
    const failed = (await b).error;
    assert.ok(!(failed instanceof Stopped) && failed.message === "NotFoundError: gone", "a job's failure");
    console.log("ok   jobs run one at a time, in order, each answer to its own job");
  }

  {
    const started = [], jobs = Jobs(() => new FakeWorker(started), "lister", Promise.resolve(module));
    const a = outcome(jobs.run(task("a"), "A")), b = outcome(jobs.run(task("b"), "B"));
    const c = outcome(jobs.run(task("c"), "C"));
    await settle();
    jobs.drop("B");
    assert.ok((await b).error instanceof Dropped, "a waiting job dropped");
    jobs.drop("A");
    assert.ok((await a).error instanceof Dropped && started[0].ended, "a running job dropped ends its worker");
    await settle();
    assert.strictEqual(started.length, 2, "the next job starts a fresh worker");
    assert.deepStrictEqual(started[1].posted.map((p) => p.message.name), ["c"], "the dropped job never ran");
    started[1].answer({id: started[1].last.id, type: "done", value: 3});
    assert.deepStrictEqual(await c, {value: 3});
    console.log("ok   dropped jobs: a waiting one never runs, a running one ends its worker");
  }

  {
    const started = [], jobs = Jobs(() => new FakeWorker(started), "drawer", Promise.resolve(module));
    const a = outcome(jobs.run(task("a"), "A")), b = outcome(jobs.run(task("b"), "B"));
    await settle();
    started[0].fail("");
    for (const {error} of [await a, await b]) {
      assert.ok(error instanceof Stopped, "every job waiting on a worker that failed fails");
      assert.strictEqual(error.message, "The page's drawer stopped: its script could not start. " +
                                        "Reload the page, then choose the file again.");
    }
    const c = outcome(jobs.run(task("c"), "C"));
    await settle();
    assert.ok(started[0].ended && started.length === 2, "a fresh worker for what comes next");
    started[1].answer({id: started[1].last.id, type: "done", value: "drawn"});
    assert.deepStrictEqual(await c, {value: "drawn"});
    console.log("ok   a worker that fails fails the jobs waiting on it, and says so");
  }

  {
    const started = [], jobs = Jobs(() => new FakeWorker(started), "lister", Promise.resolve(module));
    const a = outcome(jobs.run(task("song bytes"), "A"));
    await settle();
    const [worker] = started, id = worker.last.id;
    worker.answer({id, type: "read", end: 4});
    for (let i = 0; i < 10 && worker.posted.length < 2; i++) await settle();
    const {message, transfer} = worker.posted[1];
    assert.deepStrictEqual([message.id, message.type, Buffer.from(message.bytes).toString()],
                           [id, "bytes", "song"], "the start of a file read for the worker");
    assert.deepStrictEqual(transfer, [message.bytes], "its bytes handed over, not copied");
    worker.answer({id, type: "done", value: 1});
    assert.deepStrictEqual(await a, {value: 1});
    console.log("ok   a file the worker may not read is read for it");
  }

  {
    const started = [], jobs = Jobs(() => new FakeWorker(started), "lister", Promise.reject(new Error("bad")));
    const {error} = await outcome(jobs.run(task("a"), "A"));
    assert.ok(error instanceof Stopped && /could not be compiled \(Error: bad\)/.test(error.message), error.message);
    const later = await outcome(jobs.run(task("b"), "B"));
    assert.ok(later.error instanceof Stopped && started.length === 0, "nothing runs without the module");
    console.log("ok   no WebAssembly, no job: each says why");
  }
}

main().catch((e) => {
  console.error("FAIL", e);
  process.exit(1);
});
