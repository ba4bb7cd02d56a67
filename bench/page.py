#!/usr/bin/python3
"""Times qmarch.html on the 32 MB song in headless Chromium, Firefox and
WebKitGTK against the native program writing the same listing into a file,
interleaved: every round runs each once, and only medians are compared; the
native qmarch-midi writing the song's MIDI file into a file is timed in the
same rounds, the measure of Save as MIDI. For the page: the time
from choosing the file to its status (the result's data-status), to its
picture (data-picture), from clicking "Save listing" to the saved listing
(data-saved), and from clicking "Save as MIDI" to the saved MIDI file (its
link), each in the page's own clock; and the slowest answer the page gave a script while it listed
(it lists in workers, so the page itself stays free). The saved listing is
also set against its floor, timed in the same round: a worker that only
fills a Blob of the listing's size, in parts of the size the page's make,
and hands it to the page. Save as MIDI is timed in rounds of its own, before
any listing is saved (a saved listing of 659 MB weighs on the browser for a
while), in a fresh page each time. Then each browser's peak memory while the
page lists the 313 MB song and draws it, and a 1 GB file that is not a song
(made sparse, as not-a-song.bin), above the idle browser with the page open:
the proportional set size of all its processes; and while it saves the 313
MB song's listing (6.6 GB) to disk as it is made, with the time that takes
against qmarch into a file (in Chromium through a save dialog that takes
each part at once; WebKit refuses it). First, the page's size, and
what each part packed in it weighs. Each line says the cores it had: run
under `taskset -c 0`, one.

Given an earlier build of the page as well, it is timed in the same rounds,
and its times set beside this one's.

Usage: page.py ROUNDS QMARCH QMARCH_MIDI PAGE SONG HUGE_SONG [EARLIER_PAGE]
(run in bench/out; Debian's python3 and the packages tools/browser.py names)"""
import base64
import gzip
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import browser  # noqa: E402

# Run under `taskset -c 0`, the browsers and the programs have one core.
CORES = f"{len(os.sched_getaffinity(0))} core{'s' if len(os.sched_getaffinity(0)) > 1 else ''}"

# At most this many times the native program: qmarch into a file for the
# status and the picture, qmarch-midi into a file for the MIDI file.
GOALS = {"status": 1, "picture": 3, "midi": 2}
FLOOR_GOAL = 1.5                     # the saved listing, at most this many times its floor
MEMORY_GOAL = 300 << 20              # bytes above the idle browser, to the status and the picture
WEIGHT_GOAL = 700 * 1000             # bytes of the page
NOT_A_SONG_BYTES = 1 << 30           # a file that is not a song, made sparse beside the songs

# The floor of a saved listing of `size` bytes: a worker fills a Blob of that
# size in parts of 64 MiB, as the page's workers gather a listing, and hands
# it to the page.
FLOOR = """
    const script = `onmessage = ({data: size}) => {
        const PART = 64 << 20, block = new Uint8Array(PART), parts = [];
        for (let at = 0; at < size; at += PART) {
            block.fill(at / PART);
            parts.push(new Blob([block.subarray(0, Math.min(PART, size - at))]));
        }
        postMessage(new Blob(parts));
    };`;
    const worker = new Worker(URL.createObjectURL(new Blob([script], {type: 'text/javascript'})));
    const start = performance.now();
    const blob = await new Promise((resolve) => {
        worker.onmessage = (e) => resolve(e.data);
        worker.postMessage(%d);
    });
    const took = (performance.now() - start) / 1000;
    worker.terminate();
    return [took, blob.size];
"""


def native(qmarch, song):
    """The time qmarch takes to list the song into a file, and the listing's
    size."""
    start = time.perf_counter()
    with open("listing.tmp", "wb") as out:
        subprocess.run([qmarch, song], stdout=out, check=True)
    took = time.perf_counter() - start
    size = os.path.getsize("listing.tmp")
    os.remove("listing.tmp")
    return took, size


def native_midi(qmarch_midi, song):
    start = time.perf_counter()
    subprocess.run([qmarch_midi, "-f", "-o", "midi.tmp", song], check=True)
    took = time.perf_counter() - start
    os.remove("midi.tmp")
    return took


# Marks, in the page's own clock, when the file is chosen (its input's change
# event), when "Save listing" and "Save as MIDI" are clicked, and when the
# result first shows its status, its picture, its saved listing and its MIDI
# file: the page's time, without the driver's round trips.
MARKS = """
    window.marks = {};
    const mark = (name) => { marks[name] ??= performance.now(); };
    document.getElementById('files').addEventListener('change', () => mark('chosen'), true);
    document.addEventListener('click', (e) => {
        if (e.target.closest('button.save')) mark('save');
        if (e.target.closest('button.midi')) mark('midi');
        // The browser's own download of what the page saves is not the
        // page's work, and would weigh on the native program's next round:
        // the page makes each file as ever, and only the download is stopped.
        if (e.target.closest('a[download]')) e.preventDefault();
    }, true);
    new MutationObserver(() => {
        const result = document.querySelector('[data-file]');
        if (result?.dataset.status) mark('status');
        if (result?.dataset.picture) mark('picture');
        if (result?.dataset.saved) mark('saved');
        if (result?.querySelector('a.midi')) mark('made');
    }).observe(document.body, {subtree: true, childList: true, attributes: true});
"""


def page(engine, path, song, size):
    """The times to the status, the picture, the saved listing and its floor
    for a listing of `size` bytes, and the slowest answer to a script while
    it listed."""
    engine.open(path)   # a fresh page each round
    engine.run(MARKS)
    slowest = 0.0

    def answer():
        nonlocal slowest
        asked = time.perf_counter()
        engine.run("return document.title;")
        slowest = max(slowest, time.perf_counter() - asked)

    engine.choose([song])
    browser.wait_for_results(engine, 1, 600, answer)
    browser.wait_for_results(engine, 1, 600, selector="[data-status][data-picture]")
    engine.run("document.querySelector('[data-file] button.save').click();")
    browser.wait_for_results(engine, 1, 600, selector="[data-saved]")
    floor, made = engine.run(FLOOR % size)
    assert made == size, f"a floor of {made} bytes, not {size}"
    marks = engine.run("return marks;")
    took = {"status": marks["status"] - marks["chosen"], "picture": marks["picture"] - marks["chosen"],
            "saved": marks["saved"] - marks["save"]}
    took = {key: value / 1000 for key, value in took.items()}
    took.update(floor=floor, answer=slowest)
    # The page let go of, and the browser given time to free what it made (a
    # saved listing of 659 MB among it), before the native program's round
    # that may come next.
    engine.open(os.devnull)
    time.sleep(2)
    return took


def page_midi(engine, path, song):
    """The time from Save as MIDI to the saved MIDI file, in a fresh page,
    the song listed and drawn."""
    engine.open(path)
    engine.run(MARKS)
    engine.choose([song])
    browser.wait_for_results(engine, 1, 600, selector="[data-status][data-picture]")
    engine.run("document.querySelector('[data-file] button.midi').click();")
    browser.wait_for_results(engine, 1, 600, selector=":has(a.midi)")
    marks = engine.run("return marks;")
    engine.open(os.devnull)
    time.sleep(0.5)
    return {"midi": (marks["made"] - marks["midi"]) / 1000}


def tree(root):
    """The process `root` and all its descendants."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(pid))
        except (OSError, IndexError, ValueError):
            pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += children.get(pid, [])
    return found


def memory(root):
    """The proportional set size of a process tree, in bytes."""
    total = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:")) * 1024
        except OSError:
            pass
    return total


def peak_while(root, work, every):
    """The memory of a process tree, settled, and its peak while `work()`
    runs, sampled each `every` seconds."""
    time.sleep(2)
    idle = memory(root)
    highest, done = idle, threading.Event()

    def sample():
        nonlocal highest
        while not done.is_set():
            highest = max(highest, memory(root))
            time.sleep(every)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        work()
    finally:
        done.set()
        sampler.join()
    return idle, highest


# Where the page may not write to disk itself but the engine has a save
# dialog (Chromium), one that picks a file which takes each part at once: the
# page's own memory, which holds no more than two parts however slow a real
# disk is.
PICKER = """
    if (window.showSaveFilePicker) window.showSaveFilePicker = async ({suggestedName}) => ({name: suggestedName,
        createWritable: async () => new WritableStream({write() {}})});
"""


def saved_to_disk(engine, root, path, song):
    """The time from Save listing to the listing of `song` written to disk
    as it is made, the browser's peak memory above idle meanwhile, and what
    the page said; None for the time where it refused."""
    engine.open(path)
    engine.run(MARKS)
    engine.run(PICKER)
    engine.choose([song])
    browser.wait_for_results(engine, 1, 1800, selector="[data-status][data-picture]")
    took = [None, ""]

    def save():
        start = time.perf_counter()
        engine.run("document.querySelector('[data-file] button.save').click();")
        browser.wait_for_results(engine, 1, 1800, selector=":is([data-saved], :has(p.error))")
        took[1] = engine.run("return document.querySelector('[data-file] p.error')?.textContent ?? '';")
        took[0] = None if took[1] else time.perf_counter() - start

    idle, highest = peak_while(root, save, 0.1)
    # The page's own file, if it made one, removed with its result.
    engine.click("#clear")
    time.sleep(2)
    engine.open(os.devnull)
    return took[0], highest - idle, took[1]


def peak(engine, root, path, song):
    """The browser's memory with the page open, and its peak above that
    while the page lists the song and draws its picture."""
    engine.open(path)

    def listed():
        engine.choose([song])
        browser.wait_for_results(engine, 1, 1800, selector="[data-status][data-picture]")

    idle, highest = peak_while(root, listed, 0.1)
    return idle, highest - idle


# Each part the page carries packed, as base64 of gzip ("H4sI" is the start
# of every gzip stream in base64), by what it unpacks to.
PART = re.compile(rb'"(H4sI[A-Za-z0-9+/=]+)"')


def weight(path):
    """The page's size against its goal, and what each packed part weighs."""
    with open(path, "rb") as f:
        page_bytes = f.read()
    size = len(page_bytes)
    print(f"{'the page, qmarch.html (bytes)':<90} {size:>7}   goal < {WEIGHT_GOAL}   "
          f"{'MET' if size < WEIGHT_GOAL else 'NOT MET'}")
    packed = 0
    for match in PART.finditer(page_bytes):
        unpacked = gzip.decompress(base64.b64decode(match.group(1)))
        what = ("the programs' WebAssembly" if unpacked.startswith(b"\0asm") else
                "the programs' worker" if b"var Qmarch" in unpacked else
                "the FLAC worker" if b"FLAC__stream_encoder" in unpacked else
                "the sound worker" if b"spessasynth" in unpacked.lower() else "a part")
        packed += len(match.group(1))
        print(f"  {what}: {len(match.group(1))} bytes in the page, {len(unpacked)} unpacked")
    print(f"  the page's own code, markup and style: {size - packed} bytes")


def main():
    rounds, qmarch, qmarch_midi = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    path, song, huge = (os.path.abspath(arg) for arg in sys.argv[4:7])
    earlier = os.path.abspath(sys.argv[7]) if len(sys.argv) > 7 else None
    size = native(qmarch, song)[1]
    not_a_song = os.path.abspath("not-a-song.bin")
    if not os.path.exists(not_a_song):
        with open(not_a_song, "wb") as f:
            f.truncate(NOT_A_SONG_BYTES)
    weight(path)
    for name in browser.ENGINES:
        engine = browser.start(name, tempfile.mkdtemp(prefix="qmarch-bench-"))
        root = engine.process.pid if name == "firefox" else engine.driver.service.process.pid
        times = {"native": [], "native_midi": [], "status": [], "picture": [], "saved": [], "floor": [],
                 "midi": [], "answer": []}
        before = {key: [] for key in times}
        try:
            for turn in range(rounds):
                runs = [lambda: times["native_midi"].append(native_midi(qmarch_midi, song)),
                        lambda: [times[k].append(t) for k, t in page_midi(engine, path, song).items()]]
                if earlier:
                    runs.append(lambda: [before[k].append(t) for k, t in page_midi(engine, earlier, song).items()])
                for run in runs[turn % len(runs):] + runs[:turn % len(runs)]:
                    run()
            # The listings saved after every MIDI file: a saved listing of
            # 659 MB weighs on the browser for a while.
            for turn in range(rounds):
                runs = [lambda: times["native"].append(native(qmarch, song)[0]),
                        lambda: [times[k].append(t) for k, t in page(engine, path, song, size).items()]]
                if earlier:
                    runs.append(lambda: [before[k].append(t) for k, t in page(engine, earlier, song, size).items()])
                for run in runs[turn % len(runs):] + runs[:turn % len(runs)]:
                    run()
            peaks = {f"the {os.path.getsize(huge) // 10**6} MB song to its status and picture":
                     peak(engine, root, path, huge),
                     "a 1 GB file that is not a song": peak(engine, root, path, not_a_song)}
            huge_native = native(qmarch, huge)[0]
            to_disk = saved_to_disk(engine, root, path, huge)
        finally:
            engine.quit()
        got = {k: statistics.median(v) for k, v in times.items()}
        bases = {"native": "qmarch into a file", "native_midi": "qmarch-midi into a file",
                 "floor": "a Blob of its size alone"}
        for row, what, against, goal in (
                ("status", "to its status", "native", GOALS["status"]),
                ("picture", "to its picture", "native", GOALS["picture"]),
                ("saved", "Save listing to the saved listing", "native", None),
                ("saved", "Save listing to the saved listing", "floor", FLOOR_GOAL),
                ("midi", "Save as MIDI to the saved MIDI file", "native_midi", GOALS["midi"])):
            ratio = got[row] / got[against]
            verdict = f"goal <= {goal}x    {'MET' if ratio <= goal else 'NOT MET'}" if goal else ""
            print(f"{name + ', ' + CORES + ': the 32 MB song ' + what + ' vs ' + bases[against]:<90} {ratio:>6.2f}x   "
                  f"{verdict}")
        print(f"  medians of {rounds} rounds: qmarch {got['native']:.2f} s, qmarch-midi {got['native_midi']:.2f} s;"
              f" the page: status {got['status']:.2f} s,"
              f" picture {got['picture']:.2f} s, saved {got['saved']:.2f} s (its floor {got['floor']:.2f} s),"
              f" MIDI {got['midi']:.2f} s; the slowest"
              " answer to a script"
              f" while it listed {got['answer']:.2f} s")
        for what, (idle, above) in peaks.items():
            print(f"{name + ', ' + CORES + ': peak memory, ' + what + ', above idle (MiB)':<90} {above >> 20:>7}   "
                  f"goal <= {MEMORY_GOAL >> 20}   {'MET' if above <= MEMORY_GOAL else 'NOT MET'}")
            print(f"  the idle browser with the page open: {idle >> 20} MiB", flush=True)
        seconds, above, said = to_disk
        what = f"peak memory, the {os.path.getsize(huge) // 10**6} MB song's listing saved to disk as made, above idle (MiB)"
        if seconds is None:
            print(f"{name + ', ' + CORES + ': ' + what:<90}    refused: {said}")
        else:
            print(f"{name + ', ' + CORES + ': ' + what:<90} {above >> 20:>7}   "
                  f"goal <= {MEMORY_GOAL >> 20}   {'MET' if above <= MEMORY_GOAL else 'NOT MET'}")
            print(f"  saved in {seconds:.1f} s, qmarch into a file {huge_native:.1f} s ({seconds / huge_native:.2f}x)",
                  flush=True)
        if earlier:
            old = {k: statistics.median(v) for k, v in before.items() if v}
            print("  against the earlier page, in the same rounds: " + ", ".join(
                f"{k} {got[k]:.2f} s against {old[k]:.2f} s ({got[k] / old[k]:.2f}x)"
                for k in ("status", "picture", "saved", "midi")), flush=True)


if __name__ == "__main__":
    main()
