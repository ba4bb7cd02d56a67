#!/usr/bin/python3
"""Times qmarch.html's Save as WAV through a SoundFont in headless Chromium,
Firefox and WebKitGTK against Debian's fluidsynth rendering the same MIDI
file with the same SoundFont into a file (`fluidsynth -F`, reverb and chorus
off, on the page too), and its Save as FLAC and Save each channel against
its Save as WAV, interleaved: every round runs each once, and only medians
are compared. For the page, the time from clicking a button to its link, in
the page's own clock. Then the browser's peak memory while the page renders
a WAV file and a FLAC file, above the idle browser with the page open, the
SoundFont chosen and the song listed, less the file itself, which the
browser holds as its parts come: the proportional set size of all its
processes. Then Play through the SoundFont, with reverb and chorus, for 20 s
and looping for ever for a minute, with the last core it may use kept busy
by a loop, and the blocks that came too late (data-late-blocks, each a gap
heard).

The song is played at RATE ticks a second: song10.snd at 158 ticks a second
lasts two minutes.

Usage: sound.py ROUNDS QMARCH_MIDI PAGE SONG RATE SOUNDFONT
(run in bench/out; Debian's python3, fluidsynth and the packages
tools/browser.py names)"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from page import CORES, peak_while

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import browser  # noqa: E402

GOAL = 2                      # at most this many times fluidsynth's time
FLAC_GOAL = 1.5               # Save as FLAC at most this many times Save as WAV's
MEMORY_GOAL = 200 << 20       # bytes above the idle browser, beside the file saved

# Makes a saved file anew (a new rate forgets it), clicks the button of class
# args[0] and waits for its link: the time it took.
SAVE = """
    const result = document.querySelector('[data-file]'), rate = document.getElementById('rate');
    for (const value of args[1]) { rate.value = String(value); rate.dispatchEvent(new Event('change')); }
    while (!result.querySelector('button.' + args[0])) await new Promise((w) => setTimeout(w, 10));
    const start = performance.now();
    result.querySelector('button.' + args[0]).click();
    while (!result.querySelector('a.' + args[0])) await new Promise((w) => setTimeout(w, 10));
    return (performance.now() - start) / 1000;
"""

# A saved file's size, read once the memory is measured: reading it takes
# memory of its own.
SIZE = "return (await (await fetch(document.querySelector('a.' + args[0]).href)).blob()).size;"

# Sets the page's options of sound, as a user does.
OPTIONS = """
    for (const [id, value] of Object.entries(args[0])) {
        const input = document.getElementById(id);
        if (input.type === 'checkbox') input.checked = value; else input.value = String(value);
        input.dispatchEvent(new Event('change'));
    }
"""

PLAY = """
    const result = document.querySelector('[data-file]');
    result.querySelector('button.play').click();
    await new Promise((w) => setTimeout(w, args[0] * 1000));
    const late = Number(result.dataset.lateBlocks ?? 0), playing = result.dataset.playing;
    result.querySelector('button.stop').click();
    return [late, playing];
"""


def goal_line(what, value, goal, ok):
    print(f"{what:<72} {value:>7}   goal {goal:<6} {'MET' if ok else 'NOT MET'}", flush=True)


def fluidsynth(midi, soundfont):
    start = time.perf_counter()
    subprocess.run(["fluidsynth", "-q", "-ni", "-R", "0", "-C", "0", "-r", "44100", "-F", "song.wav", soundfont, midi],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    os.remove("song.wav")
    return took


def ready(engine, page, song, soundfont):
    engine.open(page)
    engine.choose([song])
    browser.wait_for_results(engine, 1, 120, selector="[data-status][data-picture]")
    engine.choose([soundfont], "#soundfont")
    while engine.run("return document.body.dataset.soundfont ?? null;") is None:
        time.sleep(0.05)
    engine.run(OPTIONS, [{"effects": False}])


def peak(engine, root, kind, rates):
    """The browser's memory before a file is saved, and its peak above that
    while it renders, less the file."""
    idle, highest = peak_while(root, lambda: engine.run(SAVE, [kind, rates]), 0.05)
    size = engine.run(SIZE, [kind])
    return idle, highest - idle - size, size


def busy_play(engine, seconds):
    last = str(max(os.sched_getaffinity(0)))
    loop = subprocess.Popen(["taskset", "-c", last, "sh", "-c", "while :; do :; done"])
    try:
        return engine.run(PLAY, [seconds])
    finally:
        loop.kill()


def main():
    rounds, qmarch_midi, rate = int(sys.argv[1]), sys.argv[2], int(sys.argv[5])
    page, song, soundfont = (os.path.abspath(arg) for arg in (sys.argv[3], sys.argv[4], sys.argv[6]))
    subprocess.run([qmarch_midi, "-f", "-r", str(rate), "-o", "song.mid", song], check=True)
    rates = [rate + 1, rate]
    for name in browser.ENGINES:
        engine = browser.start(name, tempfile.mkdtemp(prefix="qmarch-bench-"))
        root = engine.process.pid if name == "firefox" else engine.driver.service.process.pid
        times = {kind: [] for kind in ("fluidsynth", "wav", "flac", "channels")}
        try:
            ready(engine, page, song, soundfont)
            channels = engine.run("return document.querySelectorAll('[data-file] .key input').length;")
            runs = [lambda: times["fluidsynth"].append(fluidsynth("song.mid", soundfont))]
            runs += [lambda kind=kind: times[kind].append(engine.run(SAVE, [kind, rates]))
                     for kind in ("wav", "flac", "channels")]
            for turn in range(rounds):
                for run in runs[turn % len(runs):] + runs[:turn % len(runs)]:
                    run()
            peaks = {}
            for kind in ("wav", "flac"):
                ready(engine, page, song, soundfont)   # idle: no file made yet
                peaks[kind] = peak(engine, root, kind, rates)
            late, playing = busy_play(engine, 20)
            engine.run(OPTIONS, [{"effects": True, "forever": True}])
            late_for_ever, playing_for_ever = busy_play(engine, 60)
        finally:
            engine.quit()
        median = {kind: statistics.median(t) for kind, t in times.items()}
        ratio = median["wav"] / median["fluidsynth"]
        goal_line(f"{name}, {CORES}: Save as WAV vs fluidsynth -F, {os.path.basename(song)}", f"{ratio:.2f}x", f"<= {GOAL}x",
                  ratio <= GOAL)
        print(f"  medians of {rounds} rounds: fluidsynth {median['fluidsynth']:.2f} s, Save as WAV "
              f"{median['wav']:.2f} s, Save as FLAC {median['flac']:.2f} s, Save each channel {median['channels']:.2f} s"
              f"; the WAV file {peaks['wav'][2] / 2**20:.1f} MiB, the FLAC file {peaks['flac'][2] / 2**20:.1f} MiB")
        ratio = median["flac"] / median["wav"]
        goal_line(f"{name}: Save as FLAC vs Save as WAV", f"{ratio:.2f}x", f"<= {FLAC_GOAL}x", ratio <= FLAC_GOAL)
        ratio = median["channels"] / median["wav"]
        goal_line(f"{name}: Save each channel ({channels}) vs Save as WAV", f"{ratio:.2f}x", f"<= {channels}x",
                  ratio <= channels)
        for kind, label in (("wav", "WAV"), ("flac", "FLAC")):
            idle, above, _ = peaks[kind]
            goal_line(f"{name}: peak memory making the {label} file, above idle, beside it (MiB)",
                      f"{above / 2**20:.0f}", f"<= {MEMORY_GOAL >> 20}", above <= MEMORY_GOAL)
        print(f"  the idle browser with the page open, the SoundFont chosen: {idle >> 20} MiB")
        goal_line(f"{name}: Play for 20 s, a core kept busy: blocks late", str(late), "0",
                  late == 0 and playing == "true")
        goal_line(f"{name}: Loop for ever with reverb and chorus for 60 s, a core busy: late", str(late_for_ever), "0",
                  late_for_ever == 0 and playing_for_ever == "true")


if __name__ == "__main__":
    main()
