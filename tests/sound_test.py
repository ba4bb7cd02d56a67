#!/usr/bin/python3
"""qmarch.html's sound in real browsers, from file://, each scenario once in
each engine (tests/conftest.py): a SoundFont chosen, and one that is not;
Save as WAV through it of the example and two test songs, and of one channel
alone, each against what Debian's fluidsynth renders from qmarch-midi's file
with the same SoundFont, dry, and with reverb and chorus; Play through it, a muted channel silent; Save as
WAV through the sketch, over several of its slices; a WAV cancelled; and a
song too long for a WAV file refused before any work.

Two synthesizers never give the same samples, so the comparison is of what
a listener hears: the length up to the last sound, within a second, and the
loudness and the energy in three bands, each 20 ms, agreeing over time
(correlation of their logarithms, at least 0.9, the two aligned within 50 ms
as their instruments' attacks differ). A note out of time or a part left out
brings it well under.

Usage: /usr/bin/python3 -m pytest tests/sound_test.py --page PAGE --qmarch QMARCH
--qmarch-midi QMARCH_MIDI [--engine ENGINE]... [-k SCENARIO]
(needs, beside what tests/web_test.py needs: Debian's fluidsynth,
timgm6mb-soundfont and python3-numpy)"""
import contextlib
import io
import os
import shutil
import subprocess
import time
import wave

import pytest

from page import LOUDNESS, PLAYING, Visit
from songs import band, sound

np = pytest.importorskip("numpy", reason="python3-numpy is not installed")

SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
RATE = 44100
BANDS = ((20, 300), (300, 2000), (2000, 16000))
WINDOW = RATE // 50
# A song longer than a WAV file holds at one tick a second: 27,007 ticks,
# a note held through them.
LONG = sound("00 90 3C 40 " + "EF B0 07 64 " * 113 + "00 80 3C 40 00 FC")

# The SoundFont in use, as the page shows it.
IN_USE = """return [document.body.dataset.soundfont ?? null,
                    document.getElementById('soundfont-status').textContent.replace(/\\s+/g, ' ')];"""


@pytest.fixture(scope="module")
def visit(engine, programs):
    if not shutil.which("fluidsynth") or not os.path.exists(SOUNDFONT):
        pytest.skip("fluidsynth or timgm6mb-soundfont is not installed")
    opened = Visit(engine, programs)
    yield opened
    opened.close()


def samples(data):
    """A WAV file's form, and its frames as the mean of its two channels."""
    with wave.open(io.BytesIO(data)) as w:
        form = (w.getframerate(), w.getsampwidth(), w.getnchannels())
        frames = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768
    return form, frames.reshape(-1, form[2]).mean(axis=1)


def heard_seconds(x):
    """Up to the last sound above a thousandth of the loudest."""
    loud = np.nonzero(np.abs(x) > np.abs(x).max() / 1000)[0]
    return (loud[-1] + 1) / RATE if len(loud) else 0


def features(x):
    """The logarithm of the energy in each 20 ms, in all and in each band,
    no lower than 60 dB under its loudest."""
    n = len(x) // WINDOW
    spectra = np.abs(np.fft.rfft(x[:n * WINDOW].reshape(n, WINDOW) * np.hanning(WINDOW), axis=1)) ** 2
    freqs = np.fft.rfftfreq(WINDOW, 1 / RATE)
    rows = [spectra.sum(axis=1)] + [spectra[:, (freqs >= lo) & (freqs < hi)].sum(axis=1) for lo, hi in BANDS]
    return [np.log10(np.maximum(row, row.max() * 1e-6)) for row in rows]


def correlation(x, y, lag):
    n = min(len(x), len(y))
    x, y = (x[lag:n], y[:n - lag]) if lag >= 0 else (x[:n + lag], y[-lag:n])
    return float(np.corrcoef(x, y)[0, 1])


def agreement(page, reference):
    """The lag in ms that best aligns the page's loudness with the
    reference's, and each correlation there."""
    ours, theirs = features(page), features(reference)
    most = int(0.05 * RATE / WINDOW)
    lag = max(range(-most, most + 1), key=lambda shift: correlation(ours[0], theirs[0], shift))
    return lag * WINDOW * 1000 / RATE, [correlation(a, b, lag) for a, b in zip(ours, theirs)]


def fluidsynth(midi, scratch, effects=False):
    path, out = os.path.join(scratch, "song.mid"), os.path.join(scratch, "song.wav")
    with open(path, "wb") as f:
        f.write(midi)
    on = "1" if effects else "0"
    subprocess.run(["fluidsynth", "-q", "-ni", "-R", on, "-C", on, "-r", str(RATE), "-F", out, SOUNDFONT, path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def check_against_fluidsynth(check, page_in, visit, name, channels=()):
    path = visit.path(name)
    saved_as, data, trouble = page_in.saved(list_index(page_in, name), "wav")
    if data is None:
        check(False, f"{name}: Save as WAV gives a WAV file", str(trouble))
        return
    midi = subprocess.run([visit.native_midi, *channels, "-o", "-", path], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout
    form, ours = samples(data)
    _, theirs = samples(fluidsynth(midi, visit.scratch))
    lag, agreeing = agreement(ours, theirs)
    what = f"{name}{' ' + ' '.join(channels) if channels else ''}"
    check(saved_as == name + ".wav" and form == (RATE, 2, 2), f"{what}: {saved_as}, 44.1 kHz, 16-bit, stereo",
          f"{saved_as}, {form}")
    check(abs(heard_seconds(ours) - heard_seconds(theirs)) < 1,
          f"{what}: heard for {heard_seconds(ours):.2f} s, fluidsynth's {heard_seconds(theirs):.2f} s")
    check(min(agreeing) >= 0.9, f"{what}: loudness and bands as fluidsynth's, aligned at {lag:+.0f} ms: "
          + ", ".join(f"{c:.3f}" for c in agreeing))


def list_index(page_in, name):
    """Where the result of `name` stands among the results."""
    return [r["file"] for r in page_in.results()].index(name)


@contextlib.contextmanager
def soundfont(page_in):
    """TimGM6mb chosen for Play and Save as WAV, then the sketch again,
    whatever happens meanwhile."""
    page_in.choose([SOUNDFONT], "#soundfont")
    page_in.wait_for("document.body.dataset.soundfont !== undefined", timeout=60)
    try:
        yield
    finally:
        page_in.run("document.getElementById('sketch').click();")


def test_soundfont(visit, checks):
    """A file that is not a SoundFont is refused, naming it, and the sketch
    stays; TimGM6mb is then taken, and said."""
    page_in = visit.listed()
    visit.changed()
    broken = visit.path("broken.sf2")
    with open(broken, "wb") as f:
        f.write(b"not a SoundFont\n")
    page_in.choose([broken], "#soundfont")
    page_in.wait_for("!document.getElementById('soundfont-status').textContent.startsWith('Reading')", timeout=20)
    now = page_in.run(IN_USE)
    checks(now[0] is None and now[1].startswith("broken.sf2 could not be used as a SoundFont: ")
           and now[1].endswith("Play and Save as WAV still use the sketch."), "a file that is not a SoundFont: said,"
           " and the sketch stays", str(now))
    with soundfont(page_in):
        now = page_in.run(IN_USE)
    checks(now == ["TimGM6mb.sf2", "Play and Save as WAV use TimGM6mb.sf2 (136 instruments)."],
           "TimGM6mb.sf2 chosen: the page says so", str(now))


# Reverb and chorus, the page's against fluidsynth's: what they add (the
# rendering with them less the one without, which differ in nothing else)
# agrees over time in loudness and bands. Measured on tune.snd, band.snd and
# every kind.snd in each engine: correlations 0.76 to 0.99, the page's wet
# sound 6 dB quieter beside its dry than fluidsynth's; a rendering without
# effects adds nothing, and one with them on the wrong sound agrees at 0.41.
WET_AGREES = 0.7
WET_LEVEL_DB = 12


def level_db(wet, dry):
    return 20 * np.log10(max(np.sqrt((wet ** 2).mean()), 1e-12) / np.sqrt((dry ** 2).mean()))


def test_effects_with_soundfont(visit, checks):
    """Save as WAV through TimGM6mb with reverb and chorus, and without,
    against fluidsynth's with and without its own: what they add agrees with
    what fluidsynth's add, about as loud beside the dry sound, and the sound
    goes on longer after the last note."""
    page_in = visit.listed()
    visit.changed()
    visit.add_songs({"band.snd": band()})
    with soundfont(page_in):
        for name in ("tune.snd", "band.snd"):
            midi = subprocess.run([visit.native_midi, "-o", "-", visit.path(name)], stdout=subprocess.PIPE).stdout
            theirs = {on: samples(fluidsynth(midi, visit.scratch, on))[1] for on in (False, True)}
            ours = {}
            for on in (False, True):
                with page_in.options(effects=on):
                    ours[on] = samples(page_in.saved(list_index(page_in, name), "wav")[1])[1]
            wet = [sound[True][:len(sound[False])] - sound[False] for sound in (ours, theirs)]
            lag, agreeing = agreement(*wet)
            checks(min(agreeing) >= WET_AGREES, f"{name}: reverb and chorus as fluidsynth's, aligned at {lag:+.0f} ms: "
                   + ", ".join(f"{c:.3f}" for c in agreeing))
            levels = [level_db(w, sound[False]) for w, sound in zip(wet, (ours, theirs))]
            checks(abs(levels[0] - levels[1]) <= WET_LEVEL_DB,
                   f"{name}: reverb and chorus {levels[0]:.1f} dB beside the dry sound, fluidsynth's {levels[1]:.1f} dB")
            tails = [heard_seconds(ours[on]) for on in (False, True)]
            checks(tails[1] > tails[0] + 0.05, f"{name}: heard for {tails[1]:.2f} s with them, {tails[0]:.2f} s without")


def test_wav_with_soundfont(visit, checks):
    """Save as WAV through TimGM6mb of the example and two songs, and of the
    bass alone, against fluidsynth's."""
    page_in = visit.listed()
    visit.changed()
    visit.add_songs({"band.snd": band()})
    with soundfont(page_in), page_in.options(effects=False):
        for name in ("tune.snd", "band.snd", "every kind.snd"):
            check_against_fluidsynth(checks, page_in, visit, name)
        page_in.click('[data-file="band.snd"] button[aria-label="Solo channel 1"]')
        check_against_fluidsynth(checks, page_in, visit, "band.snd", ("-c", "1"))


# The page's Play through the SoundFont, rendered offline: loud and soft.snd's
# MIDI file with the channels of the mask args[0] heard, the loudness of each
# 50 ms.
RENDER = LOUDNESS + """
    const result = document.querySelector('[data-file="loud and soft.snd"]');
    const file = await (await fetch(result.querySelector('a.midi').href)).blob();
    const rate = 44100, ctx = new OfflineAudioContext(2, rate * 1.5, rate);
    const score = qmarch.createSoundScore(ctx, {sound: qmarch.soundFont().sound, file, ticksPerSecond: 60,
                                                startSeconds: 0, fromTick: 0, channels: [0, 1]});
    score.setHeard(0, args[0]);
    await score.scheduleUntil(1.5);
    score.close();
    return loudness(await ctx.startRendering());
"""


def test_play_with_soundfont(visit, checks):
    """Play through the SoundFont plays and ends by itself with no gap; a
    channel muted is silent in it."""
    page_in = visit.listed()
    visit.changed()
    with soundfont(page_in):
        page_in.click('[data-file="tune.snd"] button.play')
        deadline = time.monotonic() + 10
        while (now := page_in.run(PLAYING)[0]) and (now[0] != "true" or not now[1]) and time.monotonic() < deadline:
            time.sleep(0.05)
        checks(now[0] == "true" and now[1] > 0, "tune.snd plays through TimGM6mb, its playhead moving", str(now))
        page_in.wait_for("!document.querySelector('[data-file=\"tune.snd\"]').dataset.playing", timeout=10)
        late = page_in.run("return document.querySelector('[data-file=\"tune.snd\"]').dataset.lateBlocks ?? null;")
        checks(page_in.run(PLAYING)[0][0] is None and late is None, "it stops by itself, no block late", str(late))
        page_in.saved(list_index(page_in, "loud and soft.snd"), "midi")
        both = page_in.run(RENDER, 0xffff)
        muted = page_in.run(RENDER, 0b10)
    checks(max(muted[2:8]) == 0 < sorted(both[2:8])[3] and sorted(muted[12:18])[3] > 0,
           "channel 0 muted: silent through the SoundFont while it plays, channel 1 heard",
           f"{max(muted[2:8])} muted, {sorted(both[2:8])[3]} heard")


def test_wav_with_sketch(visit, checks):
    """Without a SoundFont, Save as WAV is the sketch's: at 3 ticks a second
    tune.snd lasts 29 s, over two of its slices, sound in each 50 ms while its
    notes play."""
    page_in = visit.listed()
    visit.changed()
    with page_in.rate(3):
        saved_as, data, trouble = page_in.saved(list_index(page_in, "tune.snd"), "wav")
    if data is None:
        checks(False, "the sketch's WAV of tune.snd", str(trouble))
        return
    form, x = samples(data)
    n = len(x) // (RATE // 20)
    windows = np.sqrt((x[:n * (RATE // 20)].reshape(n, -1) ** 2).mean(axis=1))
    playing = windows[:int(88 / 3 * 20)]
    checks(form == (RATE, 2, 2) and abs(len(x) / RATE - (88 / 3 + 0.5)) < 0.05 and playing.min() > 0.0005,
           f"tune.snd at 3 ticks a second through the sketch: {len(x) / RATE:.2f} s, sound in each 50 ms "
           f"(the least {playing.min():.4f})", f"{form}, {len(x) / RATE} s")


CANCEL = """
    const result = document.querySelector('[data-file="tune.snd"]');
    result.querySelector('button.wav').click();
    while (!result.querySelector('progress')) await new Promise((w) => setTimeout(w, 10));
    result.querySelector('button.cancel').click();
    while (result.querySelector('progress')) await new Promise((w) => setTimeout(w, 10));
    await new Promise((w) => setTimeout(w, 500));
    return [result.querySelector('a.wav') === null, result.querySelector('button.wav').textContent,
            document.getElementById('announce').textContent];
"""

REFUSED = """
    const result = document.querySelector('[data-file="long.snd"]');
    result.querySelector('button.wav').click();
    await new Promise((w) => setTimeout(w, 200));
    return [result.querySelector('progress') === null && result.querySelector('a.wav') === null,
            result.querySelector('p.error')?.textContent ?? null];
"""


def test_wav_cancelled_and_refused(visit, checks):
    """A WAV cancelled while it is made leaves no file and the button as it
    was; a song longer than a WAV file holds is refused before any work."""
    page_in = visit.listed()
    visit.changed()
    with page_in.rate(1):
        none, label, said = page_in.run(CANCEL)
        checks(none and label == "Save as WAV" and said == "The WAV file of tune.snd was cancelled.",
               "Cancel: no WAV file, the button back, and said", f"{none}, {label!r}, {said!r}")
        visit.add_songs({"long.snd": LONG})
        nothing, said = page_in.run(REFUSED)
    checks(nothing and said == "long.snd lasts 7 h 30 min 7 s at 1 tick a second: more than a WAV file can hold "
           "(4 GiB, about 6 h 45 min). A higher rate makes it shorter.", "a song too long for WAV refused at once",
           f"{nothing}, {said!r}")
