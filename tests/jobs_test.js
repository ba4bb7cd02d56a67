"use strict";
// The page's job layer, in Node.js, over workers of its own making that
// answer as the test tells them: jobs run one at a time, in order, each
// answer going to the job that asked; a job whose signal is aborted while it
// waits never runs, and one aborted while it runs ends its worker, the next
// job starting a fresh one; one signal ends every job it was given, on every
// queue; a worker that fails fails every job waiting on it, saying so; a
// file the worker may not read is read for it, and no worker tries again;
// each part a job hands over is written before its worker hears so and has
// its memory back; a small file is handed over with its job, and the next
// jobs' files read ahead; and nothing runs where the WebAssembly could not
// be compiled.
// Usage: node tests/jobs_test.js JOBS_JS
const assert = require("assert");
const events = require("events");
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
const live = new AbortController().signal;

async function main() {
  const {askAhead, createJobQueue, Dropped, Stopped} = await import(url.pathToFileURL(path.resolve(process.argv[2])).href);
  const module = {compiled: true};

  {
    const started = [], jobs = createJobQueue(() => new FakeWorker(started), "lister", Promise.resolve(module));
    const sizes = [], a = outcome(jobs.run(task("a"), live, (size) => sizes.push(size)));
    const b = outcome(jobs.run(task("b"), live));
    await settle();
    const [worker] = started;
    assert.deepStrictEqual(worker.posted.map((p) => p.message.name), ["a"], "one job at a time");
    assert.strictEqual(worker.last.module, module, "each job carries the compiled module");
    const first = worker.last.id;
    worker.answer({id: first + 1, type: "done", value: "not yours"});
    worker.answer({id: first, type: "progress", sizeBytes: 10});
    worker.answer({id: first, type: "done", value: "listed"});
    await settle();
    assert.deepStrictEqual([await a, sizes], [{value: "listed"}, [10]], "the value and progress of its own job");
    worker.answer({id: worker.last.id, type: "failed", message: "NotFoundError: gone"});
    const failed = (await b).error;
    assert.ok(!(failed instanceof Stopped) && failed.message === "NotFoundError: gone", "a job's failure");
    console.log("ok   jobs run one at a time, in order, each answer to its own job");
  }

  {
    const started = [], jobs = createJobQueue(() => new FakeWorker(started), "lister", Promise.resolve(module));
    const [A, B, C] = [new AbortController(), new AbortController(), new AbortController()];
    const a = outcome(jobs.run(task("a"), A.signal)), b = outcome(jobs.run(task("b"), B.signal));
    const c = outcome(jobs.run(task("c"), C.signal));
    await settle();
    B.abort();
    assert.ok((await b).error instanceof Dropped, "a waiting job ended");
    A.abort();
    assert.ok((await a).error instanceof Dropped && started[0].ended, "a running job ended ends its worker");
    await settle();
    assert.strictEqual(started.length, 2, "the next job starts a fresh worker");
    assert.deepStrictEqual(started[1].posted.map((p) => p.message.name), ["c"], "the ended job never ran");
    started[1].answer({id: started[1].last.id, type: "done", value: 3});
    assert.deepStrictEqual(await c, {value: 3});
    const gone = outcome(jobs.run(task("d"), A.signal));
    assert.ok((await gone).error instanceof Dropped, "a signal aborted before the job ends it at once");
    console.log("ok   ended jobs: a waiting one never runs, a running one ends its worker");
  }

  {
    const started = [], lister = createJobQueue(() => new FakeWorker(started), "lister", Promise.resolve(module));
    const maker = createJobQueue(() => new FakeWorker(started), "maker", Promise.resolve(module));
    const song = new AbortController();
    const listed = outcome(lister.run(task("a"), song.signal));
    const made = [outcome(maker.run(task("b"), song.signal)), outcome(maker.run(task("c"), song.signal))];
    await settle();
    song.abort();
    for (const job of [listed, ...made]) assert.ok((await job).error instanceof Dropped, "every job of the signal");
    assert.ok(started[0].ended && started[1].ended, "both workers running its jobs ended");
    console.log("ok   one signal ends every job it was given, on every queue");
  }

  {
    const started = [], jobs = createJobQueue(() => new FakeWorker(started), "drawer", Promise.resolve(module));
    const a = outcome(jobs.run(task("a"), live)), b = outcome(jobs.run(task("b"), live));
    await settle();
    started[0].fail("");
    for (const {error} of [await a, await b]) {
      assert.ok(error instanceof Stopped, "every job waiting on a worker that failed fails");
      assert.strictEqual(error.message, "The page's drawer stopped: its script could not start. " +
                                        "Reload the page, then choose the file again.");
    }
    const c = outcome(jobs.run(task("c"), live));
    await settle();
    assert.ok(started[0].ended && started.length === 2, "a fresh worker for what comes next");
    started[1].answer({id: started[1].last.id, type: "done", value: "drawn"});
    assert.deepStrictEqual(await c, {value: "drawn"});
    console.log("ok   a worker that fails fails the jobs waiting on it, and says so");
  }

  {
    const started = [], jobs = createJobQueue(() => new FakeWorker(started), "lister", Promise.resolve(module));
    const a = outcome(jobs.run(task("song bytes"), live));
    await settle();
    const [worker] = started, id = worker.last.id;
    assert.strictEqual(worker.last.pageReads, undefined, "a worker tries to read a file itself at first");
    worker.answer({id, type: "read", atBytes: 0, endBytes: 4});
    worker.answer({id, type: "read", atBytes: 5, endBytes: 10});
    for (let i = 0; i < 10 && worker.posted.length < 3; i++) await settle();
    const replies = worker.posted.slice(1).map(({message}) => [message.id, message.type, message.atBytes,
                                                               Buffer.from(message.bytes).toString()]);
    assert.deepStrictEqual(replies.sort(), [[id, "bytes", 0, "song"], [id, "bytes", 5, "bytes"]],
                           "each slice of a file read for the worker, from where it asked");
    for (const {message, transfer} of worker.posted.slice(1))
      assert.deepStrictEqual(transfer, [message.bytes], "its bytes handed over, not copied");
    worker.answer({id, type: "done", value: 1});
    assert.deepStrictEqual(await a, {value: 1});
    const b = outcome(jobs.run(task("next"), live));
    await settle();
    assert.strictEqual(worker.last.pageReads, true, "once the page has read a file for a worker, none need try");
    worker.answer({id: worker.last.id, type: "done", value: 2});
    assert.deepStrictEqual(await b, {value: 2});
    console.log("ok   a file the worker may not read is read for it, and no worker tries again");
  }

  {
    const started = [], jobs = createJobQueue(() => new FakeWorker(started), "maker", Promise.resolve(module));
    const parts = [];
    let full = false;
    const onPart = async (bytes) => {
      if (full) throw new Error("QuotaExceededError: the disk is full");
      await settle();
      parts.push(Buffer.from(bytes).toString());
    };
    const a = outcome(jobs.run({kind: "save", file: new Blob([new Uint8Array((1 << 20) + 1)]), name: "a", inParts: true},
                               live, undefined, onPart));
    await settle();
    const [worker] = started, id = worker.last.id;
    const one = new Uint8Array(Buffer.from("one"));
    worker.answer({id, type: "part", bytes: one});
    assert.strictEqual(worker.posted.length, 1, "no word before the part is written");
    for (let i = 0; i < 10 && worker.posted.length < 2; i++) await settle();
    assert.deepStrictEqual([parts, worker.last, worker.posted[1].transfer], [["one"], {id, type: "written", bytes: one.buffer}, [one.buffer]],
                           "a part written, then said so, its memory given back");
    full = true;
    worker.answer({id, type: "part", bytes: Buffer.from("two")});
    for (let i = 0; i < 10 && worker.posted.length < 3; i++) await settle();
    assert.deepStrictEqual(worker.last, {id, type: "unwritten", message: "Error: QuotaExceededError: the disk is full"},
                           "a part that could not be written: why, to the worker");
    worker.answer({id, type: "failed", message: "Error: QuotaExceededError: the disk is full"});
    assert.strictEqual((await a).error.message, "Error: QuotaExceededError: the disk is full");
    console.log("ok   each part a job hands over is written before the worker hears so and has its memory back, or hears why not");
  }

  {
    const started = [], jobs = createJobQueue(() => new FakeWorker(started), "lister", Promise.resolve(module));
    const large = {kind: "list", file: new Blob([new Uint8Array((1 << 20) + 1)]), name: "large"};
    const a = outcome(jobs.run(task("small song"), live)), b = outcome(jobs.run(large, live));
    for (let i = 0; i < 10 && started[0]?.posted.length !== 1; i++) await settle();
    const [worker] = started, {message, transfer} = worker.posted[0];
    assert.deepStrictEqual([message.name, Buffer.from(message.bytes ?? []).toString()], ["small song", "small song"],
                           "a small file read by the page, handed over with its job");
    assert.deepStrictEqual(transfer, [message.bytes], "its bytes handed over, not copied");
    worker.answer({id: message.id, type: "done", value: 1});
    for (let i = 0; i < 10 && worker.posted.length !== 2; i++) await settle();
    assert.ok(worker.last.name === "large" && !("bytes" in worker.last), "a larger one left for the worker to read");
    worker.answer({id: worker.last.id, type: "done", value: 2});
    assert.deepStrictEqual([await a, await b], [{value: 1}, {value: 2}]);
    console.log("ok   a small file is handed over with its job, a larger one is not");
  }

  {
    const started = [], jobs = createJobQueue(() => new FakeWorker(started), "lister", Promise.resolve(module));
    const gone = {kind: "summary", name: "gone", file: {size: 1, arrayBuffer: () => Promise.reject(new Error("NotFoundError"))}};
    const a = outcome(jobs.run(gone, live)), b = outcome(jobs.run(task("b"), live));
    for (let i = 0; i < 10 && started[0]?.posted.length !== 1; i++) await settle();
    assert.strictEqual((await a).error?.message, "NotFoundError", "a small file the page cannot read fails its job");
    assert.deepStrictEqual(started[0].posted.map((p) => p.message.name), ["b"], "which never runs; the next one does");
    started[0].answer({id: started[0].last.id, type: "done", value: 2});
    assert.deepStrictEqual(await b, {value: 2});
    console.log("ok   a small file that cannot be read fails its own job alone");
  }

  {
    const started = [], jobs = createJobQueue(() => new FakeWorker(started), "lister", Promise.resolve(module));
    const read = [], asked = [], folder = new AbortController().signal;
    events.setMaxListeners(64, folder);   // a job listens to its signal while it waits
    const songs = Array.from({length: 100}, (_, i) => ({kind: "summary", name: `song ${i}`, file: {
      size: 1, arrayBuffer: () => (read.push(i), Promise.resolve(new ArrayBuffer(1)))}}));
    const valueOf = askAhead(songs.length, (i) => (asked.push(i), jobs.run(songs[i], folder)));
    const first = valueOf(0);
    for (let i = 0; i < 10 && started[0]?.posted.length !== 1; i++) await settle();
    assert.deepStrictEqual([asked.length, read], [33, [...Array(17).keys()]],
                           "the next 32 jobs asked for, the files of the next 16 read while the first runs");
    const worker = started[0];
    worker.answer({id: worker.last.id, type: "done", value: "0"});
    const second = valueOf(1);
    for (let i = 0; i < 10 && worker.posted.length !== 2; i++) await settle();
    assert.deepStrictEqual([await first, asked.length, read.length, worker.last.name], ["0", 34, 18, "song 1"],
                           "one more asked for and read as each is awaited, each run in order");
    worker.answer({id: worker.last.id, type: "done", value: "1"});
    assert.strictEqual(await second, "1");
    console.log("ok   jobs asked for ahead, and their files read ahead, a few at a time");
  }

  {
    const started = [], jobs = createJobQueue(() => new FakeWorker(started), "lister", Promise.reject(new Error("bad")));
    const {error} = await outcome(jobs.run(task("a"), live));
    assert.ok(error instanceof Stopped && /could not be compiled \(Error: bad\)/.test(error.message), error.message);
    const later = await outcome(jobs.run(task("b"), live));
    assert.ok(later.error instanceof Stopped && started.length === 0, "nothing runs without the module");
    console.log("ok   no WebAssembly, no job: each says why");
  }
}

main().catch((e) => {
  console.error("FAIL", e);
  process.exit(1);
});
