#!/usr/bin/python3
"""qmarch.html's songs as a game plays them, and kept in the form one needs,
in real browsers, from file://, each scenario once in each engine
(tests/conftest.py): Save as MIDI with Loops above 1, the bytes of
qmarch-midi --loops; Save as WAV of a song played through more than once,
each pass where it belongs and a note held at a pass's end sounding on into
the next; a fade to silence, through the sketch and through a SoundFont;
Play looping for ever, each pass named over the picture, until Stop; Save as
FLAC, which Debian's flac decodes to the WAV file's samples exactly, titled
with the song's name; Save each channel, whose WAV files, mixed by sox, are
the dry WAV file of the whole song within rounding; each channel's toggle
naming its instrument, by General MIDI's names and by the SoundFont's; and a
Loops or Fade out of range, a file of a gigabyte that is no SoundFont and a
song too long for WAV once looped, each refused, saying why; a WAV file
larger than the page holds in memory written to disk as its sound comes.

Usage: /usr/bin/python3 -m pytest tests/sound_forms_test.py --page PAGE --qmarch QMARCH
--qmarch-midi QMARCH_MIDI [--engine ENGINE]... [-k SCENARIO]
(needs, beside what tests/sound_test.py needs: Debian's flac and sox)"""
import io
import os
import shutil
import struct
import subprocess
import time
import zipfile

import pytest

from page import Visit
from songs import sound
from sound_test import RATE, SOUNDFONT, list_index, samples, soundfont

np = pytest.importorskip("numpy", reason="python3-numpy is not installed")

# A note of 60 on channel 0 for a sixth of a second, then a rest: a pass
# lasts a second at 60 ticks a second.
PULSE = sound("00 90 3C 40 0A 80 3C 40 32 B0 07 64 00 FC")
# Note 60 from tick 0 and note 64 from tick 30, both held at the end, tick
# 60: into the next pass, where 60 starts again at once and 64 half a second
# later.
HELD = sound("00 90 3C 40 1E 90 40 40 1E FC")
# Channel 0 changing its program twice; channel 9 of drums.
PROGRAMS = sound("00 C0 00 00 90 3C 40 0A C0 05 0A C0 06 0A 80 3C 40 00 99 24 40 0A 89 24 00 00 FC")
# Three hours and three minutes at one tick a second: a WAV file holds it
# once, not three times.
THREE_HOURS = sound("00 90 3C 40 " + "EF B0 07 64 " * 46 + "00 80 3C 40 00 FC")
# A note held for an hour and 43 minutes, 6214 ticks: at one tick a second, a
# WAV file of just over 1 GiB.
LONG = sound("00 90 3C 40 " + "EF B0 07 64 " * 26 + "00 80 3C 40 00 FC")

# The option's input, set as a user does with the keyboard, and what the
# page then says and keeps.
SET_BADLY = """
    const input = document.getElementById(args[0]), trouble = document.getElementById('options-trouble');
    input.value = args[1];
    input.dispatchEvent(new Event('change'));
    return [trouble.hidden ? null : trouble.textContent, input.value];
"""


@pytest.fixture(scope="module")
def visit(engine, programs):
    for tool in ("fluidsynth", "flac", "metaflac", "sox"):
        if not shutil.which(tool):
            pytest.skip(f"{tool} is not installed")
    if not os.path.exists(SOUNDFONT):
        pytest.skip("timgm6mb-soundfont is not installed")
    opened = Visit(engine, programs)
    yield opened
    opened.close()


def loudness(x, start, end):
    """The root mean square of the samples from `start` to `end` seconds."""
    part = x[int(start * RATE):int(end * RATE)]
    return float(np.sqrt((part ** 2).mean())) if len(part) else 0.0


def tone(x, start, end, hertz):
    """How loud the samples from `start` to `end` seconds are within a
    semitone of `hertz`."""
    part = x[int(start * RATE):int(end * RATE)]
    spectrum = np.abs(np.fft.rfft(part * np.hanning(len(part)))) ** 2
    freqs = np.fft.rfftfreq(len(part), 1 / RATE)
    return float(spectrum[(freqs > hertz / 1.06) & (freqs < hertz * 1.06)].sum())


def test_loops_as_midi(visit, checks):
    """Save as MIDI with Loops 2 and 3: qmarch-midi --loops's bytes."""
    page_in = visit.listed()
    visit.changed()
    for loops in (2, 3):
        with page_in.options(loops=loops):
            saved_as, data, trouble = page_in.saved(list_index(page_in, "tune.snd"), "midi")
        native = subprocess.run([visit.native_midi, "-l", str(loops), "-o", "-", visit.path("tune.snd")],
                                stdout=subprocess.PIPE).stdout
        checks(data == native, f"tune.snd at Loops {loops}: {saved_as}, {len(data or b'')} bytes, qmarch-midi -l {loops}'s "
               f"{len(native)}", str(trouble))


def test_midi_too_large_to_hold(visit, checks):
    """Where the engine gives the page no way to disk (WebKit), a MIDI file
    that would pass 1 GiB, a song of 27 MB played 40 times, whatever it is
    named: not made, said with the command that makes it natively (where it
    does, web_test.py's test_midi_too_large_to_hold has it written to disk);
    the song saved as MIDI once as ever, in every engine."""
    page_in = visit.listed()
    visit.changed()
    name = "it's $(big).snd"
    # Channel pressure in running status: two bytes of song, two of MIDI file.
    visit.add_songs({name: sound("00 D0 05" + " 00 05" * 13_500_000 + " 00 FC")})
    if visit.engine == "webkit":
        with page_in.rate(60), page_in.options(loops=40):
            saved_as, data, trouble = page_in.saved(list_index(page_in, name), "midi")
        want = ("The MIDI file of it's $(big).snd would be more than the page makes in memory (1.0 GiB). On your own"
                " machine: qmarch-midi -r 60 -l 40 -o 'it'\\''s $(big).snd.mid' 'it'\\''s $(big).snd'")
        checks(data is None and trouble == want, "40 times: not made, said, with the native command",
               repr((saved_as, trouble)))
    with page_in.rate(60):
        saved_as, data, trouble = page_in.saved(list_index(page_in, name), "midi")
    native = subprocess.run([visit.native_midi, "-o", "-", visit.path(name)], stdout=subprocess.PIPE).stdout
    checks(data == native, f"once: qmarch-midi's {len(native)} bytes", repr((saved_as, len(data or b""), trouble)))
    os.remove(visit.path(name))


def test_loops_as_wav(visit, checks):
    """Through the sketch, a song of one note and a rest played three times
    sounds at the start of each pass, a second apart, and rests between;
    notes held at a pass's end sound on into the next."""
    page_in = visit.listed()
    visit.changed()
    visit.add_songs({"pulse.snd": PULSE, "held.snd": HELD})
    with page_in.options(loops=3):
        _, data, trouble = page_in.saved(list_index(page_in, "pulse.snd"), "wav")
    if not checks(data is not None, "pulse.snd at Loops 3: a WAV file", str(trouble)):
        return
    _, x = samples(data)
    played = [loudness(x, k, k + 0.15) for k in range(3)]
    rests = [loudness(x, k + 0.6, k + 0.95) for k in range(3)]
    checks(2.9 < len(x) / RATE < 3.6 and min(played) > 20 * max(rests),
           f"pulse.snd three times: {len(x) / RATE:.2f} s, each pass sounding at its start "
           f"({min(played):.4f} at least) and resting after ({max(rests):.5f} at most)")
    with page_in.options(loops=2):
        _, data, trouble = page_in.saved(list_index(page_in, "held.snd"), "wav")
    if not checks(data is not None, "held.snd at Loops 2: a WAV file", str(trouble)):
        return
    _, x = samples(data)
    # Note 64 (330 Hz) of the first pass sounds from 0.5 s to 1.5 s, where
    # the second pass plays it again; note 60 (262 Hz) starts again at 1 s.
    across, before = tone(x, 1.1, 1.45, 329.6), tone(x, 0.6, 0.95, 329.6)
    checks(across > before / 20, f"held.snd twice: note 64 held across the join, as loud as "
           f"{across / before:.3f} of itself before it")


def test_fade(visit, checks):
    """A fade of a second after the last pass: the song goes on into the
    next, fading, and is silent at its end; through the sketch and through
    TimGM6mb."""
    page_in = visit.listed()
    visit.changed()
    visit.add_songs({"held.snd": HELD})
    pass_seconds, fade_seconds = 1, 1

    def check(through):
        _, data, trouble = page_in.saved(list_index(page_in, "held.snd"), "wav")
        if not checks(data is not None, f"held.snd faded through {through}: a WAV file", str(trouble)):
            return
        _, x = samples(data)
        end = pass_seconds + fade_seconds
        early, late, after = (loudness(x, pass_seconds, pass_seconds + 0.2), loudness(x, end - 0.1, end),
                              loudness(x, end, len(x) / RATE))
        checks(early > 20 * late and after < 1e-4 and len(x) / RATE < end + 0.6,
               f"held.snd faded through {through}: {len(x) / RATE:.2f} s, {early:.4f} as the fade starts, "
               f"{late:.5f} in its last 100 ms, {after:.6f} after it")

    with page_in.options(fade=fade_seconds):
        check("the sketch")
        with soundfont(page_in):
            check("TimGM6mb")


def test_play_for_ever(visit, checks):
    """Loop for ever: tune.snd at 240 ticks a second plays pass after pass,
    each named over its picture, until Stop; Loops 2 plays two and stops by
    itself."""
    page_in = visit.listed()
    visit.changed()
    passing = """const r = document.querySelector('[data-file="tune.snd"]');
                 return [r.dataset.playing ?? null, r.dataset.pass ?? null, r.querySelector('.pass').hidden,
                         r.querySelector('.pass').textContent];"""
    with page_in.rate(240), page_in.options(forever=True):
        page_in.click('[data-file="tune.snd"] button.play')
        page_in.wait_for("document.querySelector('[data-file=\"tune.snd\"]').dataset.pass === '4'", timeout=20)
        now = page_in.run(passing)
        checks(now == ["true", "4", False, "pass 4"], "Loop for ever: the fourth pass plays, named", str(now))
        page_in.click('[data-file="tune.snd"] button.stop')
        now = page_in.run(passing)
        checks(now[:3] == [None, None, True], "Stop ends it, and the name goes", str(now))
    with page_in.rate(240), page_in.options(loops=2):
        page_in.click('[data-file="tune.snd"] button.play')
        page_in.wait_for("document.querySelector('[data-file=\"tune.snd\"]').dataset.pass === '2'", timeout=20)
        named = page_in.run(passing)[3]
        page_in.wait_for("!document.querySelector('[data-file=\"tune.snd\"]').dataset.playing", timeout=20)
        checks(named == "pass 2 of 2", "Loops 2: the second pass named, and the song stops by itself", named)


def test_flac(visit, checks):
    """Save as FLAC through TimGM6mb: flac -d gives the WAV file's samples
    exactly, and its title is the song's name."""
    page_in = visit.listed()
    visit.changed()
    with soundfont(page_in), page_in.options(loops=2):
        _, wav, _ = page_in.saved(list_index(page_in, "tune.snd"), "wav")
        saved_as, flac, trouble = page_in.saved(list_index(page_in, "tune.snd"), "flac")
    if not checks(flac is not None and wav is not None, "tune.snd: a FLAC file and a WAV file", str(trouble)):
        return
    path = visit.path("tune.flac")
    with open(path, "wb") as f:
        f.write(flac)
    decoded = subprocess.run(["flac", "-d", "-s", "-c", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    title = subprocess.run(["metaflac", "--show-tag=TITLE", path], stdout=subprocess.PIPE).stdout.decode().strip()
    ours = samples(decoded.stdout)[1] if decoded.returncode == 0 else np.zeros(0)
    _, theirs = samples(wav)
    same = len(ours) == len(theirs) and bool((ours == theirs).all())
    first = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
    checks(saved_as == "tune.snd.flac" and same and decoded.stderr == b"",
           f"{saved_as}: flac -d gives the WAV file's {len(theirs)} frames exactly",
           f"{len(ours)} frames, the first different at {first}; {decoded.stderr.decode()!r}")
    checks(title == "TITLE=tune.snd", "titled with the song's name", title)


def test_each_channel(visit, checks):
    """Save each channel, through the sketch and through TimGM6mb: a zip of
    one WAV file per channel heard, all of one length, which sox mixes into
    the dry WAV file of the whole song within rounding."""
    page_in = visit.listed()
    visit.changed()

    def check(through):
        _, whole, _ = page_in.saved(list_index(page_in, "every kind.snd"), "wav")
        saved_as, data, trouble = page_in.saved(list_index(page_in, "every kind.snd"), "channels")
        if not checks(data is not None and whole is not None, f"every kind.snd through {through}: its channels' "
                      "zip and its WAV file", str(trouble)):
            return
        members = zipfile.ZipFile(io.BytesIO(data))
        names = sorted(members.namelist(), key=lambda n: int(n.rsplit("-", 1)[1][:-4]))
        wanted = [f"every kind.snd-channel-{c}.wav" for c in range(16)]
        checks(saved_as == "every kind.snd-channels.zip" and names == wanted, f"{saved_as}: a WAV file of each of "
               "the 16 channels", str(names))
        paths = []
        for name in names:
            paths.append(visit.path(name))
            with open(paths[-1], "wb") as f:
                f.write(members.read(name))
        lengths = {len(samples(members.read(name))[1]) for name in names}
        mixed = visit.path("mixed.wav")
        subprocess.run(["sox", "-m", *[arg for p in paths for arg in ("-v", "1", p)], mixed], check=True,
                       stderr=subprocess.DEVNULL)
        with open(mixed, "rb") as f:
            _, ours = samples(f.read())
        _, theirs = samples(whole)
        n = min(len(ours), len(theirs))
        worst = float(np.abs(ours[:n] - theirs[:n]).max()) * 32768 if n else float("inf")
        checks(len(lengths) == 1 and len(ours) == len(theirs) and worst <= len(names),
               f"every kind.snd through {through}: {len(names)} WAV files of {lengths} frames, mixed, the whole to "
               f"{worst:.0f} of a 16-bit step (rounding allows {len(names)})")

    with page_in.options(effects=False):
        check("the sketch")
        with soundfont(page_in):
            check("TimGM6mb")


def preset_names(path):
    """A SoundFont's presets by (bank, program): their names, from its phdr."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"phdr") + 8
    length = struct.unpack_from("<I", data, at - 4)[0]
    names = {}
    for record in range(at, at + length - 38, 38):
        name, program, bank = struct.unpack_from("<20sHH", data, record)
        names.setdefault((bank, program), name.split(b"\0")[0].decode("latin-1"))
    return names


def test_instruments(visit, checks):
    """Each channel's toggle names its first program's instrument, and how
    many more it changes to: by General MIDI's names with the sketch, drums
    on channel 9; by the SoundFont's presets with TimGM6mb."""
    page_in = visit.listed()
    visit.changed()
    visit.add_songs({"programs.snd": PROGRAMS})
    named = """return Array.from(document.querySelectorAll('[data-file="programs.snd"] .key label'),
                             (label) => label.textContent);"""
    now = page_in.run(named)
    checks(now == ["channel 0: Acoustic Grand Piano and 2 more", "channel 9: drums"], "named by General MIDI",
           str(now))
    presets = preset_names(SOUNDFONT)
    with soundfont(page_in):
        now = page_in.run(named)
    wanted = [f"channel 0: {presets[(0, 0)]} and 2 more", f"channel 9: {presets[(128, 0)]}"]
    checks(now == wanted, "named by TimGM6mb's presets", f"{now} for {wanted}")


def test_refused(visit, checks):
    """Loops and Fade out of range, each said, the value before kept; a file
    of a gigabyte that is no SoundFont, refused at once; a song that a WAV
    file holds once but not three times, refused before any work, saying how
    long it would last."""
    page_in = visit.listed()
    visit.changed()
    for field, value, kept, said in (
            ("loops", "0", "1", 'Loops must be a whole number from 1 to 99: "0" was given, so 1 is kept.'),
            ("loops", "100", "1", 'Loops must be a whole number from 1 to 99: "100" was given, so 1 is kept.'),
            ("loops", "2.5", "1", 'Loops must be a whole number from 1 to 99: "2.5" was given, so 1 is kept.'),
            ("fade", "61", "0", 'Fade must be a number from 0 to 60: "61" was given, so 0 is kept.'),
            ("fade", "-1", "0", 'Fade must be a number from 0 to 60: "-1" was given, so 0 is kept.')):
        now = page_in.run(SET_BADLY, field, value)
        checks(now == [said, kept], f"{field} {value}: refused, said, {kept} kept", str(now))
    page_in.run(SET_BADLY, "loops", "1")
    now = page_in.run("return document.getElementById('options-trouble').hidden;")
    checks(now, "a value in range takes the message away")

    huge = visit.path("huge.sf2")
    with open(huge, "wb") as f:
        f.truncate(1 << 30)
    started = time.monotonic()
    page_in.choose([huge], "#soundfont")
    page_in.wait_for("!document.getElementById('soundfont-status').textContent.startsWith('Reading')", timeout=30)
    took = time.monotonic() - started
    status = page_in.run("return document.getElementById('soundfont-status').textContent.replace(/\\s+/g, ' ');")
    checks(status == "huge.sf2 could not be used as a SoundFont: it does not begin as one (RIFF, sfbk). Play and "
           "Save as WAV still use the sketch." and took < 5, f"a gigabyte that is no SoundFont: refused in {took:.1f} s",
           status)
    os.remove(huge)

    visit.add_songs({"three hours.snd": THREE_HOURS})
    refused = """const r = document.querySelector('[data-file="three hours.snd"]');
                 r.querySelector('button.wav').click();
                 await new Promise((w) => setTimeout(w, 200));
                 return [r.querySelector('progress') === null, r.querySelector('p.error')?.textContent ?? null];"""
    with page_in.rate(1), page_in.options(loops=3):
        now = page_in.run(refused)
    checks(now == [True, "three hours.snd played 3 times lasts 9 h 9 min 42 s at 1 tick a second: more than a WAV "
                         "file can hold (4 GiB, about 6 h 45 min). A higher rate or fewer loops make it shorter."],
           "a song too long for WAV three times: refused at once", str(now))
    # Played once, its WAV file fits, but would be more than the page makes
    # in memory: refused where the page cannot write it to disk as it is
    # made, a WAV file of each channel everywhere.
    wav_bytes = 44 + 4 * 10994 * 44100
    for kind, what, command in (
            ("wav", "WAV", "qmarch-midi -r 1 -l 1 -o 'three hours.snd.mid' 'three hours.snd' && fluidsynth -ni"
                           " -F 'three hours.snd.wav' SOUNDFONT.sf2 'three hours.snd.mid'"),
            ("channels", "a WAV file of each channel",
             "for c in 0; do qmarch-midi -r 1 -l 1 -c $c -o \"channel-$c.mid\" 'three hours.snd' && fluidsynth -ni"
             " -R 0 -C 0 -F 'three hours.snd-channel-'\"$c.wav\" SOUNDFONT.sf2 \"channel-$c.mid\"; done")):
        if kind == "wav" and visit.engine != "webkit":
            continue
        with page_in.rate(1):
            now = page_in.run(refused.replace("button.wav", f"button.{kind}"))
        checks(now == [True, f"three hours.snd as {what} would be 1.8 GiB ({wav_bytes} bytes): more than the page"
                             f" makes in memory (1.0 GiB). On your own machine: {command}"],
               f"{what} of 1.8 GiB: refused at once, with the native commands", str(now))


# A save dialog that picks a file named as suggested and keeps what is
# written to it: the size of its first write, each write at an offset (its
# offset and bytes), its size and whether it was closed or aborted.
PICKER = """
    window.picked = {first: null, at: [], sizeBytes: 0, closed: false, aborted: false};
    window.showSaveFilePicker = async ({suggestedName}) => ({name: suggestedName,
        createWritable: async () => new WritableStream({
            write(part) {
                const picked = window.picked;
                if (!(part instanceof Uint8Array)) return void picked.at.push([part.position, [...part.data]]);
                picked.first ??= part.length;
                picked.sizeBytes += part.length;
            },
            close() { window.picked.closed = true; },
            abort() { window.picked.aborted = true; }})});
"""

# The result of the song long.snd: its WAV button clicked, once what it was
# doing is done; then what the page said, the trouble shown and whether it
# is working still (its progress bar), once it is done or after args[0] ms.
SAVE_WAV = """
    const r = document.querySelector('[data-file="long.snd"]');
    r.querySelector('button.wav').click();
    const announce = document.getElementById('announce');
    await new Promise((w) => setTimeout(w, 200));
    for (let waited = 0; r.querySelector('progress') && waited < args[0]; waited += 100)
        await new Promise((w) => setTimeout(w, 100));
    return [announce.textContent, r.querySelector('p.error')?.textContent ?? null, !!r.querySelector('progress')];
"""


def wav_header(frames):
    return struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + 4 * frames, b"WAVE", b"fmt ", 16, 1, 2, 44100, 176400, 4,
                       16, b"data", 4 * frames)


def test_wav_too_large_to_hold(visit, checks):
    """A WAV file of more than 1 GiB is written to disk as its sound comes
    where the engine allows it (WebKit refuses it: test_refused): its
    header written first as a stand-in, then again once its frames are
    counted; into the file picked in Chromium, where Cancel leaves it
    unwritten, and into a file of the page's own in Firefox, then saved."""
    if visit.engine == "webkit":
        pytest.skip("WebKit gives a page opened from a file no way to disk")
    page_in = visit.listed()
    visit.changed()
    visit.add_songs({"long.snd": LONG})
    frames_least, frames_most = 6214 * 44100, (6214 + 10) * 44100
    with page_in.rate(1):
        if visit.engine == "chromium":
            page_in.run(PICKER)
            said = page_in.run(SAVE_WAV, 1000)
            page_in.run("document.querySelector('[data-file=\"long.snd\"] button.cancel').click();")
            page_in.wait_for("window.picked.aborted", timeout=10)
            checks(said[1:] == [None, True] and page_in.run("return window.picked;")["closed"] is False,
                   "Cancel: the file picked left unwritten", repr(said))
            page_in.run(PICKER)
            said = page_in.run(SAVE_WAV, 180_000)
            picked = page_in.run("return window.picked;")
            frames = (picked["sizeBytes"] - 44) // 4
            checks(said == ["The WAV file of long.snd is saved as long.snd.wav.", None, False], "saved", repr(said))
            checks(picked["first"] == 44 and picked["at"] == [[0, list(wav_header(frames))]] and picked["closed"]
                   and frames_least <= frames <= frames_most,
                   "the header, then the frames, then the header again with their count",
                   repr({k: v for k, v in picked.items() if k != "at"}))
        else:
            said = page_in.run(SAVE_WAV, 180_000)
            checks(said == ["The WAV file of long.snd is saved as long.snd.wav.", None, False], "saved", repr(said))
            size, head = page_in.run("""const file = await (await fetch(document.querySelector('a.wav').href)).blob();
                return [file.size, [...new Uint8Array(await file.slice(0, 44).arrayBuffer())]];""")
            frames = (size - 44) // 4
            checks(head == list(wav_header(frames)) and frames_least <= frames <= frames_most,
                   "the page's own file: its header counts its frames", repr([size, head]))
