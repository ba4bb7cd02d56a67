#!/usr/bin/python3
"""Times qmarch.html's Save as WAV through a SoundFont in headless Chromium,
Firefox and WebKitGTK against Debian's fluidsynth rendering the same MIDI
file with the same SoundFont into a file (`fluidsynth -F`, reverb and chorus
off, as the page renders), interleaved: every round runs each once, and only
medians are compared. For the page, the time from clicking "Save as WAV" to
its link, in the page's own clock. Then the browser's peak memory while the
page renders, above the idle browser with the page open, the SoundFont
chosen and the song listed, less the WAV file itself, which the browser
holds as its parts come: the proportional set size of all its processes.
Then Play through the SoundFont for 20 s with the last core it may use kept
busy by a loop, and the blocks that came too late (data-late-blocks, each a
gap heard).

The song is played at RATE ticks a second. Debian 12's fluidsynth (2.3.1)
never ends a song whose notes are still held at its end, as the songs cut
for bench/out/batch are: song10.snd, which ends its notes, at 158 ticks a
second lasts two minutes.

Usage: sound.py ROUNDS QMARCH_MIDI PAGE SONG RATE SOUNDFONT
(run in bench/out; Debian's python3, fluidsynth and the packages
tools/browser.py names)"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from page import peak_while

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import browser  # noqa: E402

GOAL = 3                      # at most this many times fluidsynth's time
MEMORY_GOAL = 200 << 20       # bytes above the idle browser, beside the WAV file

# Makes the saved WAV file anew (a new rate forgets it), clicks "Save as WAV"
# and waits for its link: the time it took.
WAV = """
    const result = document.querySelector('[data-file]'), rate = document.getElementById('rate');
    for (const value of ['%d', '%d']) { rate.value = value; rate.dispatchEvent(new Event('change')); }
    while (!result.querySelector('button.wav')) await new Promise((w) => setTimeout(w, 10));
    const start = performance.now();
    result.querySelector('button.wav').click();
    while (!result.querySelector('a.wav')) await new Promise((w) => setTimeout(w, 10));
    return (performance.now() - start) / 1000;
"""

# The saved WAV file's size, read once the memory is measured: reading it
# takes memory of its own.
SIZE = "return (await (await fetch(document.querySelector('a.wav').href)).blob()).size;"

PLAY = """
    const result = document.querySelector('[data-file]');
    result.querySelector('button.play').click();
    await new Promise((w) => setTimeout(w, 20000));
    const late = Number(result.dataset.lateBlocks ?? 0), playing = result.dataset.playing;
    result.querySelector('button.stop').click();
    return [late, playing];
"""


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


def peak(engine, root, wav):
    """The browser's memory before Save as WAV, and its peak above that
    while it renders, less the WAV file."""
    idle, highest = peak_while(root, lambda: engine.run(wav), 0.05)
    size = engine.run(SIZE)
    return idle, highest - idle - size, size


def busy_play(engine):
    last = str(max(os.sched_getaffinity(0)))
    loop = subprocess.Popen(["taskset", "-c", last, "sh", "-c", "while :; do :; done"])
    try:
        return engine.run(PLAY)
    finally:
        loop.kill()


def main():
    rounds, qmarch_midi, rate = int(sys.argv[1]), sys.argv[2], int(sys.argv[5])
    page, song, soundfont = (os.path.abspath(arg) for arg in (sys.argv[3], sys.argv[4], sys.argv[6]))
    subprocess.run([qmarch_midi, "-f", "-r", str(rate), "-o", "song.mid", song], check=True)
    wav = WAV % (rate + 1, rate)
    for name in browser.ENGINES:
        engine = browser.start(name, tempfile.mkdtemp(prefix="qmarch-bench-"))
        root = engine.process.pid if name == "firefox" else engine.driver.service.process.pid
        native, page_times = [], []
        try:
            ready(engine, page, song, soundfont)
            for turn in range(rounds):
                runs = [lambda: native.append(fluidsynth("song.mid", soundfont)),
                        lambda: page_times.append(engine.run(wav))]
                for run in runs[turn % 2:] + runs[:turn % 2]:
                    run()
            ready(engine, page, song, soundfont)   # idle: no WAV file made yet
            idle, above, size = peak(engine, root, wav)
            late, playing = busy_play(engine)
        finally:
            engine.quit()
        ratio = statistics.median(page_times) / statistics.median(native)
        print(f"{name + ': Save as WAV vs fluidsynth -F, ' + os.path.basename(song):<72} {ratio:>6.2f}x   "
              f"goal <= {GOAL}x   {'MET' if ratio <= GOAL else 'NOT MET'}")
        print(f"  medians of {rounds} rounds: fluidsynth {statistics.median(native):.2f} s, "
              f"the page {statistics.median(page_times):.2f} s; the WAV file {size / 2**20:.1f} MiB")
        print(f"{name + ': peak memory rendering, above idle, beside the WAV (MiB)':<72} {above / 2**20:>7.0f}   "
              f"goal <= {MEMORY_GOAL >> 20}   {'MET' if above <= MEMORY_GOAL else 'NOT MET'}")
        print(f"  the idle browser with the page open, the SoundFont chosen: {idle >> 20} MiB")
        print(f"{name + ': Play for 20 s, a core kept busy: blocks late':<72} {late:>7}   "
              f"goal 0   {'MET' if late == 0 and playing == 'true' else 'NOT MET'}", flush=True)


if __name__ == "__main__":
    main()
