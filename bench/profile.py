#!/usr/bin/python3
"""Where the page's time goes, in the engine's own sampling profiler: the
page and each of its workers profiled from the moment a song is chosen (or
a folder dropped) until its result is shown (or its table read), or, for
`midi`, from the click on Save as MIDI of a song listed and drawn until its
file is linked, or for `zip` from the click on "Save every MIDI file" of a
folder read until its zip is linked; then, for each thread that did
anything, the functions that took the most time of their own. Chromium's
profiler is driven over its
DevTools protocol; Firefox's, the Gecko profiler, is started with the
browser by its environment and writes its profile as the browser closes, of
which the span of the work is read; WebKit's, JavaScriptCore's sampling
profiler, also started by the environment, says each JavaScript engine's
top functions as the engine ends (the page's, from its load, and each
worker's), the workers' doing nothing but the work.

Usage: profile.py PAGE song|midi SONG | PAGE folder|zip FOLDER [TOP [ENGINE]]
(ENGINE chromium, the default, firefox or webkit; Debian's python3 and the
packages tools/browser.py names)"""
import collections
import glob
import json
import os
import queue
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import browser  # noqa: E402
import websocket  # noqa: E402

SAMPLE_MICROSECONDS = 200


class DevTools:
    """The browser's DevTools connection: a command waits for its answer;
    each target attached (the page, each worker as it starts) is profiled
    from its start."""

    def __init__(self, profile):
        # Chromium says where its DevTools listen in its profile's folder:
        # the port, then the browser's path.
        with open(os.path.join(profile, "DevToolsActivePort")) as f:
            port, path = f.read().split()[:2]
        self.socket = websocket.create_connection(f"ws://127.0.0.1:{port}{path}", suppress_origin=True)
        self.lock, self.next_id, self.waiting = threading.Lock(), 0, {}
        self.targets, self.attached = {}, queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        threading.Thread(target=self.profile_attached, daemon=True).start()

    def call(self, method, params=None, session=None):
        with self.lock:
            self.next_id += 1
            ident, answer = self.next_id, queue.Queue()
            self.waiting[ident] = answer
            message = {"id": ident, "method": method, "params": params or {}}
            if session:
                message["sessionId"] = session
            self.socket.send(json.dumps(message))
        return answer.get(timeout=60)

    def read(self):
        while True:
            try:
                message = json.loads(self.socket.recv())
            except (websocket.WebSocketException, OSError):
                return
            if "id" in message:
                with self.lock:
                    answer = self.waiting.pop(message["id"], None)
                if answer:
                    answer.put(message.get("result", message.get("error")))
            elif message.get("method") == "Target.attachedToTarget":
                self.attached.put(message["params"])

    def profile_attached(self):
        while True:
            params = self.attached.get()
            session, info = params["sessionId"], params["targetInfo"]
            if info["type"] in ("page", "worker"):
                self.targets[session] = info
                self.call("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True,
                                                   "flatten": True}, session)
                self.call("Profiler.enable", {}, session)
                self.call("Profiler.setSamplingInterval", {"interval": SAMPLE_MICROSECONDS}, session)
                self.call("Profiler.start", {}, session)
            self.call("Runtime.runIfWaitingForDebugger", {}, session)


def own_times(profile):
    """Each function's time of its own in a profile, in seconds."""
    nodes = {node["id"]: node["callFrame"] for node in profile["nodes"]}
    times = collections.Counter()
    for sample, delta in zip(profile["samples"], profile["timeDeltas"]):
        frame = nodes[sample]
        where = os.path.basename(frame["url"])[-24:] or "the browser"
        times[f"{frame['functionName'] or '(anonymous)'}  {where}:{frame['lineNumber'] + 1}"] += delta / 1e6
    return times


def work(engine, kind, path, ready=lambda: None):
    """Does the work profiled; `ready()` is called as it starts, for
    `midi` once the song is listed and drawn, for `zip` once the folder is
    read."""
    if kind in ("folder", "zip"):
        browser.drop_folder(engine, path)
        engine.run("while (!/ read: /.test(document.querySelector('#songs .reading')?.textContent ?? ''))"
                   " await new Promise((wake) => setTimeout(wake, 10));")
        if kind == "zip":
            ready()
            engine.run("const zip = () => document.querySelector('#songs .zips .zip'); zip().click();"
                       " while (zip().tagName !== 'A') await new Promise((wake) => setTimeout(wake, 10));")
        return
    engine.choose([path])
    browser.wait_for_results(engine, 1, 600, selector="[data-status][data-picture]")
    if kind == "midi":
        ready()
        engine.run("document.querySelector('[data-file] button.midi').click();")
        browser.wait_for_results(engine, 1, 600, selector=":has(a.midi)")


def report(thread, times, top):
    busy = sum(t for name, t in times.items() if not name.startswith("(idle)"))
    if busy < 0.01:
        return
    print(f"{thread}: {busy:.2f} s busy of {sum(times.values()):.2f} s")
    for name, seconds in times.most_common(top):
        print(f"  {seconds * 1000:8.1f} ms  {name}")


def chromium(page, kind, path, top):
    profile = tempfile.mkdtemp(prefix="qmarch-profile-")
    engine = browser.start("chromium", profile)
    try:
        tools = DevTools(profile)
        engine.open(page)
        tools.call("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": False, "flatten": True})
        engine.run("await new Promise((wake) => setTimeout(wake, 1000));")   # every worker started and profiled

        def restart():
            for session in list(tools.targets):
                tools.call("Profiler.stop", {}, session)
                tools.call("Profiler.start", {}, session)

        work(engine, kind, path, restart)
        for session, info in list(tools.targets.items()):
            stopped = tools.call("Profiler.stop", {}, session)
            times = own_times(stopped["profile"]) if stopped and "profile" in stopped else collections.Counter()
            report(f"{info['type']} {info['url'][-36:]}", times, top)
    finally:
        engine.quit()


# Threads of the Gecko profiler's profile whose samples are read: the page's
# and the workers'; and the labels a thread of them waits under.
GECKO_THREADS = "GeckoMain,DOM Worker"
GECKO_WAITS = ("PollWrapper", "Wait")


def gecko_times(thread, start_ms, end_ms, interval_ms):
    """Each function's time of its own in a thread of a Gecko profile, in
    seconds, from the samples between two of its times: the innermost frame
    that has a name (a JavaScript or WebAssembly function, or a label of
    the browser's own code), the rest being the browser's code unnamed;
    "(idle)" where the thread waited with nothing of its own on its stack."""
    strings, times = thread["stringTable"], collections.Counter()
    stacks, frames = thread["stackTable"], thread["frameTable"]
    prefix_of, frame_of = stacks["schema"]["prefix"], stacks["schema"]["frame"]
    location = frames["schema"]["location"]
    samples = thread["samples"]
    at_stack, at_time = samples["schema"]["stack"], samples["schema"]["time"]
    for sample in samples["data"]:
        if not start_ms <= sample[at_time] <= end_ms:
            continue
        name, stack = None, sample[at_stack]
        while stack is not None and name is None:
            where = strings[frames["data"][stacks["data"][stack][frame_of]][location]]
            name = None if where.startswith("0x") else where
            stack = stacks["data"][stack][prefix_of]
        waiting = name is None or any(mark in name for mark in GECKO_WAITS)
        times[("(idle) " if waiting else "") + (name or "")[:100]] += interval_ms / 1000
    return times


def gecko_threads(profile):
    """Every thread of a Gecko profile and its process's start, the content
    processes' among them."""
    for thread in profile.get("threads", []):
        yield thread, profile["meta"]["startTime"], profile["meta"]["interval"]
    for process in profile.get("processes", []):
        yield from gecko_threads(process)


def firefox(page, kind, path, top):
    where = tempfile.mkdtemp(prefix="qmarch-profile-")
    written = os.path.join(where, "profile.json")
    os.environ.update(MOZ_PROFILER_STARTUP="1", MOZ_PROFILER_STARTUP_INTERVAL=str(SAMPLE_MICROSECONDS / 1000),
                      MOZ_PROFILER_STARTUP_FEATURES="js", MOZ_PROFILER_STARTUP_FILTERS=GECKO_THREADS,
                      MOZ_PROFILER_SHUTDOWN=written)
    engine = browser.start("firefox", os.path.join(where, "profile"))
    span = {}
    try:
        engine.open(page)
        engine.run("await new Promise((wake) => setTimeout(wake, 1000));")   # every worker started
        span["start"] = time.time() * 1000

        def ready():
            span["start"] = time.time() * 1000

        work(engine, kind, path, ready)
        span["end"] = time.time() * 1000
        engine.call("browser.close", {})
        engine.process.wait(120)
    finally:
        if engine.process.poll() is None:
            engine.quit()
    with open(written) as f:
        profile = json.load(f)
    for thread, started_ms, interval_ms in gecko_threads(profile):
        times = gecko_times(thread, span["start"] - started_ms, span["end"] - started_ms, interval_ms)
        report(f"{thread.get('processType', '')} {thread['name']} {thread.get('tid', '')}", times, top)


def webkit(page, kind, path, top):
    where = tempfile.mkdtemp(prefix="qmarch-profile-")
    os.environ.update(JSC_useSamplingProfiler="1", JSC_sampleInterval=str(SAMPLE_MICROSECONDS),
                      JSC_samplingProfilerPath=where,
                      JSC_samplingProfilerTopFunctionsCount=str(top))
    engine = browser.start("webkit", os.path.join(where, "profile"))
    try:
        engine.open(page)
        engine.run("await new Promise((wake) => setTimeout(wake, 1000));")   # every worker started
        work(engine, kind, path)
        # The page and its workers end, and say what they did: kept for going
        # back to, a page with an unload listener is not.
        engine.add("addEventListener('unload', () => {});")
        engine.open(os.devnull)
    finally:
        engine.quit()
    time.sleep(2)   # the engines' last words, written as the browser's processes end
    for said in sorted(glob.glob(os.path.join(where, "JSCSampilingProfile-*.txt"))):
        with open(said) as f:
            lines = f.read().split("\n")
        heading = next((i for i, line in enumerate(lines) if line.startswith("Top functions")), None)
        rate = next((line for line in lines if line.startswith("Sampling rate")), "")
        if heading is None or "Total samples: " not in rate:
            continue
        seconds = int(rate.rsplit(" ", 1)[1]) * SAMPLE_MICROSECONDS / 1e6
        if seconds < 0.01:
            continue
        print(f"an engine: {seconds:.2f} s of samples")
        for line in lines[heading + 1:]:
            if not line.strip():
                break
            count, name = line.split(None, 1)
            print(f"  {int(count) * SAMPLE_MICROSECONDS / 1000:8.1f} ms  {name.strip(chr(39))}")


def main():
    page, kind, path = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
    top = int(sys.argv[4]) if len(sys.argv) > 4 else 12
    engine = sys.argv[5] if len(sys.argv) > 5 else "chromium"
    {"chromium": chromium, "firefox": firefox, "webkit": webkit}[engine](page, kind, path, top)


if __name__ == "__main__":
    main()
