#!/usr/bin/python3
"""Where the page's time goes, in Chromium's own sampling profiler over the
DevTools protocol: the page and each of its workers profiled from the
moment a song is chosen (or a folder dropped) until its result is shown (or
its table read), or, for `midi`, from the click on Save as MIDI of a song
listed and drawn until its file is linked; then, for each thread that did
anything, the functions that took the most time of their own.

Usage: profile.py PAGE song SONG | PAGE midi SONG | PAGE folder FOLDER [TOP]
(Debian's python3 and the packages tools/browser.py names)"""
import collections
import json
import os
import queue
import sys
import tempfile
import threading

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


def main():
    page, kind, path = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
    top = int(sys.argv[4]) if len(sys.argv) > 4 else 12
    profile = tempfile.mkdtemp(prefix="qmarch-profile-")
    engine = browser.start("chromium", profile)
    try:
        tools = DevTools(profile)
        engine.open(page)
        tools.call("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": False, "flatten": True})
        engine.run("await new Promise((wake) => setTimeout(wake, 1000));")   # every worker started and profiled
        if kind == "folder":
            browser.drop_folder(engine, path)
            engine.run("while (!/ read: /.test(document.querySelector('#songs .reading')?.textContent ?? ''))"
                       " await new Promise((wake) => setTimeout(wake, 10));")
        else:
            engine.choose([path])
            browser.wait_for_results(engine, 1, 600, selector="[data-status][data-picture]")
        if kind == "midi":
            for session in list(tools.targets):
                tools.call("Profiler.stop", {}, session)
                tools.call("Profiler.start", {}, session)
            engine.run("document.querySelector('[data-file] button.midi').click();")
            browser.wait_for_results(engine, 1, 600, selector=":has(a.midi)")
        for session, info in list(tools.targets.items()):
            stopped = tools.call("Profiler.stop", {}, session)
            times = own_times(stopped["profile"]) if stopped and "profile" in stopped else collections.Counter()
            busy = sum(t for name, t in times.items() if not name.startswith("(idle)"))
            if busy < 0.01:
                continue
            print(f"{info['type']} {info['url'][-36:]}: {busy:.2f} s busy of {sum(times.values()):.2f} s")
            for name, seconds in times.most_common(top):
                print(f"  {seconds * 1000:8.1f} ms  {name}")
    finally:
        engine.quit()


if __name__ == "__main__":
    main()
