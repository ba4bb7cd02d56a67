#!/usr/bin/python3
"""Times qmarch.html on a game's folder (bench/out/folder/game: 1,000 songs
of 1 to 30 KB and 200 other files) in headless Chromium, Firefox and
WebKitGTK against the native programs doing the same on every file of it,
interleaved: every round runs each once, and only medians are compared.

Natively: `qmarch-midi -f` on every file, in one run, and `qmarch FILE >
FILE.txt` for each file in a shell loop, in a copy of the folder made of
links. In the page, in its own clock: from the folder dropped to the table
complete ("N files read"), and from there, after a click on "Save every MIDI
file", to the zip's link. The folder is dropped as tools/browser.py drops
one (its files chosen through an input first, which is not timed), since
Firefox's and WebKit's WebDriver cannot choose a folder.

Then each browser's peak memory from the drop to the zip, above the idle
browser with the page open: the proportional set size of all its processes.
Then where a file's time goes: the same folder read with only its 200 files
that are not songs (a job and a run of the program that stops at the first
bytes, and a line) and the 1,000 songs alone. Last, the peak memory from the
drop of a folder of 10,000 songs (its songs ten times over, as links) to its
table, and while the zip of their listings (3 GB) is made, where the engine
keeps so large a file on disk, or is refused, where it would hold it in
memory. And the same for a folder of one song whose listing alone takes 2
GB, a member made on disk or a part at a time.

Usage: folder.py ROUNDS QMARCH QMARCH_MIDI PAGE FOLDER [ENGINE...]
(run in bench/out; Debian's python3 and the packages tools/browser.py names)"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from page import CORES, peak_while

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import browser  # noqa: E402

GOALS = {"table": 1.5, "zip": 2}   # at most this many times the native programs
MEMORY_GOAL = 300 << 20     # bytes above the idle browser

# The browser's own download of the zip is not the page's work: the page
# makes the zip as ever, and only its download is stopped.
NO_DOWNLOAD = """
    document.addEventListener('click', (e) => {
        if (e.target.closest('a[download]')) e.preventDefault();
    }, true);
"""

# Waits for the table to be complete, then makes the zip of MIDI files:
# the page's clock at each.
TABLE_AND_ZIP = """
    const pause = () => new Promise((wake) => setTimeout(wake, 10));
    while (!/ read: /.test(document.querySelector('#songs .reading')?.textContent ?? '')) await pause();
    const table = performance.now();
    const zip = () => document.querySelector('#songs .zips .zip');
    zip().click();
    while (zip().tagName !== 'A') await pause();
    return [table, performance.now(), document.querySelectorAll('#songs tbody tr').length];
"""


def files_of(top):
    return sorted(os.path.join(where, name) for where, _, names in os.walk(top) for name in names)


def native(qmarch, qmarch_midi, mirror):
    """The native programs on every file of the folder's copy."""
    files = files_of(mirror)
    start = time.perf_counter()
    subprocess.run([qmarch_midi, "-f"] + [f for f in files if not f.endswith((".mid", ".txt"))],
                   stderr=subprocess.DEVNULL)
    subprocess.run(["sh", "-c", 'q=$1; shift; for f; do "$q" "$f" >"$f.txt"; done', "sh", qmarch]
                   + [f for f in files if not f.endswith((".mid", ".txt"))], stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def page(engine, path, folder):
    """From the drop to the table, and to the zip of MIDI files; and the
    table's rows."""
    engine.open(path)   # a fresh page each round
    engine.run(NO_DOWNLOAD)
    dropped = browser.drop_folder(engine, folder)
    table, zipped, rows = engine.run(TABLE_AND_ZIP)
    engine.open(os.devnull)
    time.sleep(1)
    return (table - dropped) / 1000, (zipped - dropped) / 1000, rows


def table_only(engine, path, folder):
    engine.open(path)
    dropped = browser.drop_folder(engine, folder)
    table = engine.run(TABLE_AND_ZIP.split("const zip")[0] + "return table;")
    return (table - dropped) / 1000


def split(folder, scratch):
    """The folder's songs alone, and its other files alone, as two folders
    of links."""
    parts = {}
    for kind in ("songs", "others"):
        top = os.path.join(scratch, kind, os.path.basename(folder))
        for name in files_of(folder):
            if (os.path.basename(name).startswith("sound.")) == (kind == "songs"):
                into = os.path.join(top, os.path.relpath(name, folder))
                os.makedirs(os.path.dirname(into), exist_ok=True)
                os.link(name, into)
        parts[kind] = top
    return parts


def long_song(scratch):
    """A folder of one song of 25,000,000 events of channel pressure, whose
    listing takes 2 GB."""
    top = os.path.join(scratch, "long", "games")
    os.makedirs(top)
    with open(os.path.join(top, "pressure.snd"), "wb") as f:
        f.write(b"\x84\x00" + bytes(33) + b"\x00\xd0\x05" + b"\x00\x05" * 25_000_000 + b"\x00\xfc")
    return top


def many_songs(songs, scratch, copies):
    """A folder of `copies` copies of the folder of songs, as links."""
    top = os.path.join(scratch, "many", "games")
    for n in range(copies):
        shutil.copytree(songs, os.path.join(top, f"game{n}"), copy_function=os.link)
    return top


def table_peak(engine, root, path, top):
    """The browser's memory with the page open, and its peak above that from
    the drop of the folder `top` to its table; the time to the table, and
    its rows."""
    engine.open(path)
    got = []

    def table():
        dropped = browser.drop_folder(engine, top)
        done, rows = engine.run(TABLE_AND_ZIP.split("const zip")[0] +
                                "return [table, document.querySelectorAll('#songs tbody tr').length];")
        got.append(((done - dropped) / 1000, rows))

    idle, highest = peak_while(root, table, 0.2)
    engine.open(os.devnull)
    return idle, highest - idle, *got[0]


# Waits for the table to be complete.
TABLE_READ = """
    while (!/ read: /.test(document.querySelector('#songs .reading')?.textContent ?? ''))
        await new Promise((wake) => setTimeout(wake, 50));
"""
# A click on "Save every listing", to its link or its refusal: the zip's
# size (or the refusal) and the seconds it took.
LISTINGS_ZIP = """
    const pause = () => new Promise((wake) => setTimeout(wake, 50));
    const zip = () => document.querySelectorAll('#songs .zips .zip')[1], refused = () => document.querySelector('#songs .refused');
    const start = performance.now();
    zip().click();
    while (zip().tagName !== 'A' && !refused()) await pause();
    const seconds = (performance.now() - start) / 1000;
    if (refused()) return [refused().textContent, seconds];
    return [(await (await fetch(zip().href)).blob()).size, seconds];
"""


def listings_zip(engine, root, path, top):
    """The zip of every listing of the folder `top`, which may be larger
    than memory: the peak memory above the page with the table read while
    it is made, its size or why it was refused, and its time."""
    engine.open(path)
    engine.run(NO_DOWNLOAD)
    browser.drop_folder(engine, top)
    engine.run(TABLE_READ)
    got = []
    idle, highest = peak_while(root, lambda: got.append(engine.run(LISTINGS_ZIP)), 0.2)
    engine.open(os.devnull)
    return highest - idle, *got[0]


def main():
    rounds, qmarch, qmarch_midi = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    path, folder = os.path.abspath(sys.argv[4]), os.path.abspath(sys.argv[5])
    scratch = tempfile.mkdtemp(prefix="qmarch-folder-")
    mirror = os.path.join(scratch, "native")
    shutil.copytree(folder, mirror, copy_function=os.link)
    parts = split(folder, scratch)
    count = len(files_of(folder))
    sizes = {kind: len(files_of(top)) for kind, top in parts.items()}
    many = many_songs(parts["songs"], scratch, 10)
    long = long_song(scratch)
    for name in sys.argv[6:] or browser.ENGINES:
        engine = browser.start(name, tempfile.mkdtemp(prefix="qmarch-bench-"))
        root = engine.process.pid if name == "firefox" else engine.driver.service.process.pid
        times = {"native": [], "table": [], "zip": []}
        alone = {"songs": [], "others": []}
        try:
            for turn in range(rounds):
                runs = [lambda: times["native"].append(native(qmarch, qmarch_midi, mirror)),
                        lambda: [times[k].append(t) for k, t in zip(("table", "zip"), page(engine, path, folder))]]
                for run in runs[turn % 2:] + runs[:turn % 2]:
                    run()
                for kind, top in parts.items():
                    alone[kind].append(table_only(engine, path, top))
            engine.open(path)
            engine.run(NO_DOWNLOAD)
            rows = []
            idle, highest = peak_while(root, lambda: rows.append(page(engine, path, folder)[2]), 0.1)
            many_idle, many_above, many_seconds, many_rows = table_peak(engine, root, path, many)
            zip_above, zip_made, zip_seconds = listings_zip(engine, root, path, many)
            long_above, long_made, long_seconds = listings_zip(engine, root, path, long)
        finally:
            engine.quit()
        got = {k: statistics.median(v) for k, v in times.items()}
        each = {k: statistics.median(v) for k, v in alone.items()}
        for row, what in (("table", "from the drop to the table"), ("zip", "and to the zip of MIDI files")):
            ratio = got[row] / got["native"]
            print(f"{name + ', ' + CORES + ', ' + str(count) + ' files: ' + what + ' vs the programs natively':<90} "
                  f"{ratio:>6.2f}x   goal <= {GOALS[row]}x   {'MET' if ratio <= GOALS[row] else 'NOT MET'}")
        print(f"  medians of {rounds} rounds, {count} files, {rows[0]} songs in the table: natively "
              f"{got['native']:.2f} s; the page: the table {got['table']:.2f} s, the zip {got['zip']:.2f} s")
        print(f"  a file's time: {got['table'] / count * 1000:.1f} ms; "
              f"{each['others'] / sizes['others'] * 1000:.1f} ms for a file that is not a song "
              f"(of {each['others']:.2f} s for {sizes['others']} alone), "
              f"{each['songs'] / sizes['songs'] * 1000:.1f} ms for a song "
              f"(of {each['songs']:.2f} s for {sizes['songs']} alone); "
              f"in the zip, {(got['zip'] - got['table']) / rows[0] * 1000:.1f} ms a song")
        print(f"{name + ': peak memory from the drop to the zip, above idle (MiB)':<80} {(highest - idle) >> 20:>7}   "
              f"goal <= {MEMORY_GOAL >> 20}   {'MET' if highest - idle <= MEMORY_GOAL else 'NOT MET'}")
        print(f"  the idle browser with the page open: {idle >> 20} MiB", flush=True)
        print(f"{name + f': peak memory from the drop of {many_rows} songs to the table, above idle (MiB)':<80} "
              f"{many_above >> 20:>7}   goal <= {MEMORY_GOAL >> 20}   {'MET' if many_above <= MEMORY_GOAL else 'NOT MET'}")
        print(f"  the table in {many_seconds:.1f} s; the idle browser with the page open: {many_idle >> 20} MiB",
              flush=True)
        for what, above, made, seconds in ((f"{many_rows} listings", zip_above, zip_made, zip_seconds),
                                           ("a 2 GB listing", long_above, long_made, long_seconds)):
            made = f"{made} bytes" if isinstance(made, int) else f"refused: {made}"
            print(f"{name + f': peak memory while the zip of {what} is made, above the table (MiB)':<80} "
                  f"{above >> 20:>7}   {made}, in {seconds:.1f} s", flush=True)
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
