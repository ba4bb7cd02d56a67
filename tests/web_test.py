#!/usr/bin/python3
"""qmarch.html in real browsers, offline, from file://, driven as a user
drives it (tests/page.py), each scenario a test of its own that pytest runs
once in each engine (tests/conftest.py): the page's listings, pictures, MIDI
files, playing, channels, damaged songs and folders, against the native
programs' own bytes and status; each test's docstring says what it checks.
How quickly the page answers is measured in bench/page.py.

Usage: /usr/bin/python3 -m pytest tests/web_test.py --page PAGE --qmarch QMARCH
--qmarch-midi QMARCH_MIDI [--engine ENGINE]... [-k SCENARIO]
(ENGINE: chromium, firefox or webkit, all three unless named; Debian's
python3-pytest, python3-mido and the packages tools/browser.py names)"""
import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import time
import zipfile
import zlib

import pytest

from page import LOUDNESS, PLAYING, Visit, browser
from songs import as_midi, count, listing, pressure, read_midi, sound


def first_difference(got, want):
    return next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))


def native_midi(native_midi_program, path, *options):
    return subprocess.run([native_midi_program, *options, "-o", "-", path], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


def check_midi_at(check, page_in, visit, rate, division, tempo):
    """Save as MIDI of each song whose listing has events, read back by mido,
    against the listing, at the page's rate of the moment."""
    for index, (name, path) in enumerate(zip(visit.files, visit.paths)):
        want, status = listing(visit.native, path)
        messages, left, ticks = as_midi(want)
        if not messages and not left:
            if rate == 60:
                check(page_in.run("return document.querySelectorAll('[data-file]')[args[0]]"
                                  ".querySelector('.midi') === null;", index), f"{name}: no events, no Save as MIDI")
            continue
        saved_as, data, text = page_in.saved(index, "midi")
        own = native_midi(visit.native_midi, path, "-r", str(rate))
        check(data == own, f"{name}: its MIDI file at {rate} ticks a second is qmarch-midi's own",
              f"{len(data or b'')} bytes where {len(own)} were expected, first differing at "
              f"{first_difference(data or b'', own)}; {text if data is None else ''}")
        try:
            got = read_midi(data)
        except (ValueError, OSError, EOFError, TypeError) as e:
            check(False, f"{name}: mido reads its MIDI file", str(e))
            continue
        check(got == (division, tempo, messages, ticks) and saved_as == name + ".mid",
              f"{name}: {len(messages)} messages at their ticks in {saved_as}, {division} ticks a quarter "
              f"note of {tempo} microseconds at {rate} ticks a second",
              f"{got[:2]}, end {got[3]}, first difference " +
              str(next(((a, b) for a, b in zip(got[2], messages) if a != b), (len(got[2]), len(messages)))))
        if rate == 60:
            said = f"{count(left, 'event')} with a value of 128 or more"
            check((said in text) == (left > 0),
                  f"{name}: says {left} events are left out" if left else f"{name}: says of no event left out")
            check(("the MIDI file is incomplete" in text) == (status != 0),
                  f"{name}: {'says' if status else 'does not say'} its MIDI file is incomplete")


def check_play(check, page_in, files):
    """Play, Pause and Stop, clicked as a user would: the song plays, its
    playhead moves, it pauses, another song stops it, and it stops by itself
    after its end."""
    names = list(files)
    tune, one = names.index("tune.snd"), names.index("one note.snd")

    def button(name, kind):
        return f'[data-file="{name}"] button.{kind}'

    def until(index, state, timeout, moved=False):
        deadline = time.monotonic() + timeout
        while ((now := page_in.run(PLAYING))[index][0] != state or (moved and not now[index][1])) and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        return now

    page_in.click(button("tune.snd", "play"))
    playing = until(tune, "true", 5, moved=True)[tune]
    check(playing[0] == "true" and playing[1] > 0, "tune.snd: Play plays it and its playhead moves", str(playing))
    page_in.click(button("tune.snd", "play"))
    paused = until(tune, "paused", 5)[tune]
    time.sleep(0.3)
    still = page_in.run(PLAYING)[tune]
    check(paused[0] == "paused" and still == paused, "Pause holds it where it was", f"{paused}, then {still}")
    page_in.click(button("tune.snd", "play"))
    until(tune, "true", 5)
    page_in.click(button("one note.snd", "play"))
    both = until(one, "true", 5)
    check(both[tune][0] is None and both[one][0] == "true", "one song at a time: Play on another stops the first",
          str([both[tune], both[one]]))
    page_in.click(button("one note.snd", "stop"))
    stopped = until(one, None, 5)
    check(stopped[one] == [None, 0], "Stop stops it, its playhead back at the start", str(stopped[one]))
    page_in.click(button("tune.snd", "play"))
    until(tune, "true", 5)
    ended = until(tune, None, 10)[tune]
    check(ended[0] is None, "tune.snd stops by itself after its end", str(ended))


# The page's synthesizer, rendered offline: the MIDI file saved from the
# result at args[0] at 60 ticks a second, args[1] seconds of it from tick
# args[2], with the channels of the mask args[3] heard, and the loudness of
# each 50 ms of it.
RENDER = LOUDNESS + """
    const [index, seconds, fromTick, heard] = args, result = document.querySelectorAll('[data-file]')[index];
    const file = await (await fetch(result.querySelector('a.midi').href)).blob();
    const rate = 44100, ctx = new OfflineAudioContext(2, rate * seconds, rate);
    const score = qmarch.createScore(ctx, file, {ticksPerSecond: 60, startSeconds: 0, fromTick});
    score.setHeard(0, heard);
    await score.scheduleUntil(Infinity);
    return [score.endSeconds, loudness(await ctx.startRendering())];
"""


def check_sound(check, page_in, files):
    names = list(files)
    for name in ("tune.snd", "loud and soft.snd"):
        page_in.saved(names.index(name), "midi")
    end, windows = page_in.run(RENDER, names.index("tune.snd"), 2.5, 0, 0xffff)
    sounding = windows[:int(end * 20)]
    after = windows[int((end + 0.35) * 20) + 1:]
    check(abs(end - 88 / 60) < 1e-9 and min(sounding) > 0.001 and after and max(after) == 0,
          f"tune.snd rendered: sound in each 50 ms while its notes play (the least {min(sounding):.4f}), "
          f"silence from 0.35 s after its end ({len(after)} windows)", f"end {end}, after {after[:4]}")
    end, windows = page_in.run(RENDER, names.index("loud and soft.snd"), 1.5, 0, 0xffff)
    loud, soft = sorted(windows[2:8])[3], sorted(windows[12:18])[3]
    check(loud > 2 * soft > 0, f"the louder channel louder: {loud:.4f} against {soft:.4f}")
    end, windows = page_in.run(RENDER, names.index("loud and soft.snd"), 1.5, 0, 0b10)
    muted, heard = max(windows[2:8]), sorted(windows[12:18])[3]
    check(muted == 0 and heard > 0, f"channel 0 muted: silent while it plays, channel 1 heard ({heard:.4f})",
          f"{muted} while channel 0 plays")
    # From tick 30, where channel 0's note has ended: channel 1 at once, at
    # its own loudness, set up by the events before.
    end, windows = page_in.run(RENDER, names.index("loud and soft.snd"), 1.5, 30, 0xffff)
    from_middle = sorted(windows[2:8])[3]
    check(abs(end - 30 / 60) < 1e-9 and 0 < from_middle < loud / 2,
          f"from tick 30: channel 1 at once, soft as before ({from_middle:.4f}), ending 0.5 s later",
          f"end {end}")


def picture_of(listing_bytes):
    """The caption, "N notes on M channels, T ticks", and the lowest and the
    highest note, counted from the listing's lines."""
    notes, channels, ticks = [], set(), 0
    for line in listing_bytes.decode().splitlines():
        match = re.match(r"Delta time: (\d+) ", line)
        if not match:
            continue
        ticks += int(match.group(1))
        played = re.search(r"Play note (\d+) .* on channel (\d+)$", line)
        if played:
            notes.append(int(played.group(1)))
            channels.add(played.group(2))
    caption = f"{count(len(notes), 'note')} on {count(len(channels), 'channel')}, {count(ticks, 'tick')}"
    return caption, min(notes, default=None), max(notes, default=None)


@pytest.fixture(scope="module")
def visit(engine, programs):
    opened = Visit(engine, programs)
    yield opened
    opened.close()


def test_listings_and_pictures(visit, checks):
    """Each song's listing saved as the program's own, shown as it is, and
    its piano roll's caption and range as the listing says."""
    check, files, paths = checks, visit.files, visit.paths
    page_in = visit.open()
    shown_before_saving = page_in.results()
    check(all(r["download"] is None for r in shown_before_saving),
          "no listing is made before Save listing is clicked")
    saved = [page_in.saved(index, "save")[1] for index in range(len(files))]
    results = page_in.results()
    check([r["file"] for r in results] == list(files),
          "several files at once: a result for each, in order, named after it",
          str([r["file"] for r in results]))
    for result, got, name, path in zip(results, saved, files, paths):
        want, status = listing(visit.native, path)
        check(got == want and result["status"] == str(status),
              f"{name}: saved listing and status {status} as the program's own",
              f"{len(got or b'')} bytes, status {result['status']}")
        check(result["download"] == name + ".txt" and result["saved"] == "true",
              f"{name}: saved as {name}.txt")
        shown = result["shown"] or ""
        lines = want.decode().splitlines()
        if status == 0:
            check(shown.splitlines() == lines and result["error"] is None,
                  f"{name}: the page shows the whole listing")
        else:
            check(shown.splitlines() == lines[:-1] and result["error"] == lines[-1],
                  f"{name}: the lines before the error, then the error apart", repr(result["error"]))
        expected, low, high = picture_of(want)
        if low is not None:
            about = result["roll"] or ""
            check(result["caption"] == expected and f"Notes {low} to {high} " in about,
                  f"{name}: caption {result['caption']!r}, notes {low} to {high}",
                  f"{expected}; {about!r}")
        else:
            check(result["caption"] is None and "No notes to draw" in result["text"],
                  f"{name}: no picture for a file without notes, and it says so")
    check("where the listing stopped" in (results[1]["roll"] or ""),
          "damaged.snd: the picture marks where it stopped")


def test_save_as_midi(visit, checks):
    """Each song's MIDI file, at two rates, as qmarch-midi writes it."""
    page_in = visit.listed()
    check_midi_at(checks, page_in, visit, 60, 30, 500000)
    with page_in.rate(25):
        check_midi_at(checks, page_in, visit, 25, 25, 1000000)


def test_play_pause_stop(visit, checks):
    page_in = visit.listed()
    visit.changed()
    check_play(checks, page_in, visit.files)


def test_synthesizer_rendered(visit, checks):
    """The page's synthesizer, rendered offline, sounds while the example's
    notes play and is silent after; the louder channel is louder, and a
    muted channel silent."""
    check_sound(checks, visit.listed(), visit.files)


# The channels the legend of the result of args[0] offers, and which are
# heard; and how many pixels of its picture are the colour args[1] (red,
# green, blue), at full strength and faint.
CHANNELS = """
    const [name, colour] = args, result = document.querySelector(`[data-file="${name}"]`);
    const boxes = Array.from(result.querySelectorAll('input[data-channel]'));
    const canvas = result.querySelector('.roll canvas');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let strong = 0, faint = 0;
    // A faint pixel's colour comes back rounded, as the canvas keeps it
    // premultiplied by its alpha.
    const near = (i, by) => [0, 1, 2].every((k) => Math.abs(pixels[i + k] - colour[k]) <= by);
    for (let i = 0; i < pixels.length; i += 4) {
        if (pixels[i + 3] === 255 && near(i, 0)) strong++;
        else if (pixels[i + 3] > 0 && pixels[i + 3] < 255 && near(i, 8)) faint++;
    }
    return [boxes.map((b) => [Number(b.dataset.channel), b.checked]), strong, faint];
"""

# Clicks the element args[1] of the result of args[0], then waits for its
# Save as MIDI link to be made anew, and gives the bytes behind it and what
# the page said.
REMADE = """
    const [name, selector] = args, result = document.querySelector(`[data-file="${name}"]`);
    const before = result.querySelector('a.midi')?.href ?? null;
    result.querySelector(selector).click();
    while (!result.querySelector('a.midi') || result.querySelector('a.midi').href === before)
        await new Promise((wake) => setTimeout(wake, 50));
    const bytes = new Uint8Array(await (await fetch(result.querySelector('a.midi').href)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return [btoa(text), document.getElementById('announce').textContent];
"""

RED = (0xe6, 0x19, 0x4b)


def test_channels_heard(visit, checks):
    """The legend has a toggle for each channel that plays, all heard at
    first. Muting one and soloing one are said, make the channels not heard
    faint in the picture, and make the saved MIDI file anew, byte for byte
    what qmarch-midi -c writes; soloing again hears every channel."""
    page_in = visit.listed()
    visit.changed()
    name = "every kind.snd"
    path = visit.path(name)
    page_in.saved(list(visit.files).index(name), "midi")
    boxes, strong, faint = page_in.run(CHANNELS, name, RED)
    checks(boxes == [[c, True] for c in range(16)] and strong > 0 and faint == 0,
           f"{name}: a toggle for each of its 16 channels, each heard; channel 0 drawn in {strong} pixels",
           f"{boxes}, {strong} and {faint} pixels")
    data, said = page_in.run(REMADE, name, 'input[data-channel="0"]')
    boxes, strong, faint = page_in.run(CHANNELS, name, RED)
    checks(base64.b64decode(data) == native_midi(visit.native_midi, path, "-c", "1-15") and
           said == f"{name}: channel 0 muted.",
           "channel 0 muted: Save as MIDI is qmarch-midi -c 1-15's file, and the page says so", said)
    checks(strong == 0 and faint > 0 and [c for c, heard in boxes if not heard] == [0],
           f"channel 0 muted: faint in the picture, {faint} pixels", f"{strong} and {faint} pixels")
    data, said = page_in.run(REMADE, name, 'button[aria-label="Solo channel 3"]')
    boxes, _, _ = page_in.run(CHANNELS, name, (0, 0, 0))
    checks(base64.b64decode(data) == native_midi(visit.native_midi, path, "-c", "3") and
           [c for c, heard in boxes if heard] == [3] and said == f"{name}: channel 3 alone heard.",
           "Solo on channel 3: qmarch-midi -c 3's file, and said", said)
    data, said = page_in.run(REMADE, name, 'button[aria-label="Solo channel 3"]')
    boxes, _, _ = page_in.run(CHANNELS, name, (0, 0, 0))
    checks(base64.b64decode(data) == native_midi(visit.native_midi, path) and all(heard for _, heard in boxes) and
           said == f"{name}: every channel heard.", "Solo again: every channel heard, the whole file", said)


# Where tune.snd's Play starts, as its slider and playhead say.
STARTS = """
    const result = document.querySelector('[data-file="tune.snd"]');
    const playhead = result.querySelector('.playhead');
    return [Number(result.querySelector('input.start').value), parseFloat(playhead.style.left) || 0,
            getComputedStyle(playhead).display, document.getElementById('announce').textContent];
"""


def test_play_from_anywhere(visit, checks):
    """A click on the piano roll puts where Play starts, and says so; Play
    starts there, and Stop comes back there."""
    page_in = visit.listed()
    visit.changed()
    page_in.click('[data-file="tune.snd"] .roll canvas')
    start, left, shown, said = page_in.run(STARTS)
    checks(start == 44 and abs(left - 50) < 1 and shown == "block" and said == "tune.snd: plays from tick 44 of 88.",
           "a click in the middle of tune.snd's roll: Play starts at tick 44, the playhead there, and said",
           f"{start}, {left}%, {shown}, {said!r}")
    page_in.click('[data-file="tune.snd"] button.play')
    deadline = time.monotonic() + 5
    while (now := page_in.run(PLAYING)[0]) and (now[0] != "true" or now[1] <= 50) and time.monotonic() < deadline:
        time.sleep(0.05)
    checks(now[0] == "true" and 50 < now[1] < 100, "Play plays from there", str(now))
    page_in.click('[data-file="tune.snd"] button.stop')
    start, left, _, _ = page_in.run(STARTS)
    checks(start == 44 and abs(left - 50) < 1, "Stop puts the playhead back where Play starts", f"{start}, {left}%")


def test_big_song(visit, checks):
    """A 32 MB song listed, drawn and saved as the program's own, without the
    whole listing in the document."""
    check, page_in = checks, visit.listed()
    visit.changed()
    song = visit.big_song()
    want, status = listing(visit.native, song)
    page_in.choose([song])
    started = time.monotonic()
    count_before = len(visit.files)
    page_in.wait_for_results(count_before + 1, 600, selector="[data-status]")
    took = time.monotonic() - started
    page_in.wait_for_results(count_before + 1, 600)
    drawn = time.monotonic() - started
    big = page_in.results()[-1]
    size, digest = page_in.saved_digest(count_before)
    check(size == len(want) and digest == hashlib.sha256(want).hexdigest() and big["status"] == str(status),
          f"big.snd: {len(want)} bytes of listing in {took:.1f} s (its picture in {drawn:.1f} s), "
          "saved as the program's own",
          f"{size} bytes, SHA-256 {digest}")
    held = page_in.run("return document.documentElement.outerHTML.length;")
    check(held < 8 << 20, f"the document holds {held} characters, not the whole listing")
    check(big["caption"] == picture_of(want)[0], f"big.snd: caption {big['caption']!r}")


def test_huge_file_that_is_not_a_song(visit, checks):
    """Judged by its first two bytes, read as the program asks for them (in
    WebKit, where only the page may read a file from file://, from the first
    bytes the page hands over)."""
    page_in = visit.listed()
    visit.changed()
    huge = visit.path("huge.bin")
    with open(huge, "wb") as f:
        f.truncate(5 << 30)
    page_in.choose([huge])
    page_in.wait_for_results(len(visit.files) + 1, 60, selector="[data-status]")
    os.remove(huge)
    verdict = page_in.results()[-1]
    checks(verdict["status"] == "1" and verdict["error"] == "Error: Unrecognized file format",
           "a file of 5 GiB that is not a song: judged at once", str(verdict["error"]))


# CRC-32 in the page, `crc32(bytes, crc)` continuing from `crc`, for a file
# too large to hand back whole.
CRC32 = """
    const table = Int32Array.from({length: 256}, (_, n) => {
        for (let k = 0; k < 8; k++) n = n & 1 ? 0xedb88320 ^ (n >>> 1) : n >>> 1;
        return n;
    });
    const crc32 = (bytes, crc) => {
        crc = ~crc;
        for (let i = 0; i < bytes.length; i++) crc = table[(crc ^ bytes[i]) & 255] ^ (crc >>> 8);
        return ~crc >>> 0;
    };
"""

# A save picker that picks the file named in args[0], or none if that is
# null, and keeps what is written to it: its parts, size and CRC-32, and
# whether it was closed; past args[1] parts (if not null), the disk is full.
PICKER = CRC32 + """
    window.picked = null;
    window.showSaveFilePicker = async ({suggestedName}) => {
        if (args[0] === null) throw new DOMException('no file picked', 'AbortError');
        const picked = window.picked = {suggested: suggestedName, parts: 0, sizeBytes: 0, crc: 0, closed: false};
        return {name: args[0], createWritable: async () => new WritableStream({
            write(part) {
                if (picked.parts === args[1]) throw new DOMException('the disk is full', 'QuotaExceededError');
                picked.parts++; picked.sizeBytes += part.length; picked.crc = crc32(part, picked.crc); },
            close() { picked.closed = true; }})};
    };
"""

# The last result's Save listing clicked; once saved, or said why not: the
# result's new trouble, whether a link is there, and the button's busy state.
SAVE_LAST = """
    const result = [...document.querySelectorAll('[data-file]')].at(-1);
    const trouble = () => result.querySelector('p.error')?.textContent ?? null, before = trouble();
    delete result.dataset.saved;
    result.querySelector('button.save').click();
    for (let waited = 0; !result.dataset.saved && trouble() === before && waited < args[0]; waited += 50)
        await new Promise((wake) => setTimeout(wake, 50));
    return [trouble() === before ? null : trouble(), !!result.querySelector('a.save'),
            result.querySelector('button.save')?.getAttribute('aria-disabled') ?? null];
"""

# The size and CRC-32 of the file behind the last result's saved link, read a part at a time.
LINKED = CRC32 + """
    const file = await (await fetch([...document.querySelectorAll('a.save')].at(-1).href)).blob();
    let crc = 0;
    for (let at = 0; at < file.size; at += 16 << 20) crc = crc32(new Uint8Array(await file.slice(at, at + (16 << 20)).arrayBuffer()), crc);
    return [file.size, crc];
"""

# How many files of its own the page keeps.
PRIVATE_FILES = """(await (async () => {
    let count = 0;
    for await (const _ of (await navigator.storage.getDirectory()).keys()) count++;
    return count;
})())"""


def test_listing_too_large_to_hold(visit, checks):
    """A listing of more than 1 GiB, whatever the song is named, is written
    to disk as it is made where the engine allows it: in Firefox into a file
    of the page's own, saved as a download and removed with its result; in
    Chromium into the file the user picks; in WebKit it is refused before
    any work, with its size and the command that makes it natively."""
    page_in = visit.listed()
    visit.changed()
    name = "it's $(big).snd"
    song = visit.path(name)
    with open(song, "wb") as f:
        f.write(pressure(13_500_001))
    size, crc = 0, 0
    with subprocess.Popen([visit.native, song], stdout=subprocess.PIPE) as native:
        for part in iter(lambda: native.stdout.read(1 << 22), b""):
            size, crc = size + len(part), zlib.crc32(part, crc)
    checks(size == 80 * 13_500_001 + 34, "the native listing's size", size)
    if visit.engine == "chromium":
        page_in.run(PICKER, None, None)
    page_in.choose([song])
    page_in.wait_for_results(len(visit.files) + 1, 120, selector="[data-status]")
    if visit.engine == "chromium":
        said = page_in.run(SAVE_LAST, 2000)
        checks(said == [None, False, None] and page_in.run("return window.picked;") is None,
               "no file picked: nothing made, nothing said", repr(said))
        page_in.run(PICKER, "full.txt", 3)
        said = page_in.run(SAVE_LAST, 60_000)
        checks(said == [f"Could not save the listing of {name}: QuotaExceededError: the disk is full. On your own"
                        " machine: qmarch 'it'\\''s $(big).snd' > 'it'\\''s $(big).snd.txt'", False, None],
               "a disk that fills: said, with the native command", repr(said))
        page_in.run(PICKER, "picked.txt", None)
        said = page_in.run(SAVE_LAST, 60_000)
        picked = page_in.run("return window.picked;")
        checks(said == [None, False, None], "written to the file picked, the button as it was", repr(said))
        checks(picked == {"suggested": name + ".txt", "parts": picked["parts"], "sizeBytes": size, "crc": crc,
                          "closed": True} and picked["parts"] > 1,
               "the file picked: the native listing, written in parts", repr(picked))
        checks(page_in.run("return document.getElementById('announce').textContent;") ==
               f"The listing of {name} is saved as picked.txt.", "said where it is saved")
    elif visit.engine == "firefox":
        said = page_in.run(SAVE_LAST, 60_000)
        checks(said == [None, True, None], "saved through the page's own file", repr(said))
        checks(page_in.run(LINKED) == [size, crc], "its bytes: the native listing")
        checks(page_in.run("return " + PRIVATE_FILES) == 1, "one file of the page's own")
        page_in.click("#clear")
        checks(page_in.wait_for(PRIVATE_FILES + " === 0", timeout=10), "removed with its result")
    else:
        said = page_in.run(SAVE_LAST, 10_000)
        want = (f"The listing of {name} would be 1.0 GiB ({size} bytes): more than the page makes in memory (1.0 GiB)."
                " On your own machine: qmarch 'it'\\''s $(big).snd' > 'it'\\''s $(big).snd.txt'")
        checks(said == [want, False, None], "refused at once, with the native command", repr(said))
    os.remove(song)


# The last result's Save as MIDI clicked, at the loops given, once saved or
# said why not: the result's new trouble, whether a link is there, the
# button's busy state, and what was said.
SAVE_MIDI_LAST = """
    const loops = document.getElementById('loops');
    loops.value = String(args[1]);
    loops.dispatchEvent(new Event('change'));
    const result = [...document.querySelectorAll('[data-file]')].at(-1), announce = document.getElementById('announce');
    const trouble = () => result.querySelector('p.error')?.textContent ?? null, before = trouble();
    const button = () => result.querySelector('.music .midi');
    button().click();
    const done = () => trouble() !== before || button().tagName === 'A' || /is saved as/.test(announce.textContent);
    for (let waited = 0; !done() && waited < args[0]; waited += 50) await new Promise((wake) => setTimeout(wake, 50));
    return [trouble() === before ? null : trouble(), button().tagName === 'A', button().getAttribute('aria-disabled'),
            announce.textContent];
"""

# The size and CRC-32 of the page's one file of its own, read a part at a time.
STORED = CRC32 + """
    const folder = await navigator.storage.getDirectory(), names = [];
    for await (const name of folder.keys()) names.push(name);
    const file = await (await folder.getFileHandle(names[0])).getFile();
    let crc = 0;
    for (let at = 0; at < file.size; at += 16 << 20) crc = crc32(new Uint8Array(await file.slice(at, at + (16 << 20)).arrayBuffer()), crc);
    return [names.length, file.size, crc];
"""


def test_midi_too_large_to_hold(visit, checks):
    """A MIDI file that could pass 1 GiB (a song of 1,600,000 events played
    99 times, each pass at most 11 MB) is written to disk as it is made
    where the engine allows it: in Firefox into a file of the page's own, in
    Chromium into the file the user picks, each qmarch-midi's own bytes;
    WebKit makes it in memory, as it does any file up to 1 GiB."""
    page_in = visit.listed()
    visit.changed()
    name = "pressure.snd"
    song = visit.path(name)
    with open(song, "wb") as f:
        f.write(pressure(1_600_001))
    native = subprocess.run([visit.native_midi, "-l", "99", "-o", "-", song], stdout=subprocess.PIPE).stdout
    size, crc = len(native), zlib.crc32(native)
    checks(400_000_000 < size < 1 << 30, "the native MIDI file: within 1 GiB", size)
    page_in.choose([song])
    page_in.wait_for_results(len(visit.files) + 1, 120, selector="[data-status]")
    if visit.engine == "chromium":
        page_in.run(PICKER, None, None)
        said = page_in.run(SAVE_MIDI_LAST, 2000, 99)
        checks(said[:3] == [None, False, None] and page_in.run("return window.picked;") is None,
               "no file picked: nothing made, nothing said", repr(said))
        page_in.run(PICKER, "full.mid", 2)
        said = page_in.run(SAVE_MIDI_LAST, 60_000, 99)
        checks(said[:3] == [f"Could not save the MIDI file of {name}: QuotaExceededError: the disk is full. On your "
                            f"own machine: qmarch-midi -r 60 -l 99 -o '{name}.mid' '{name}'", False, None],
               "a disk that fills: said, with the native command", repr(said))
        page_in.run(PICKER, "picked.mid", None)
    said = page_in.run(SAVE_MIDI_LAST, 120_000, 99)
    if visit.engine == "chromium":
        picked = page_in.run("return window.picked;")
        checks(said == [None, False, None, f"The MIDI file of {name} is saved as picked.mid."],
               "written to the file picked, the button as it was", repr(said))
        checks(picked == {"suggested": name + ".mid", "parts": picked["parts"], "sizeBytes": size, "crc": crc,
                          "closed": True} and picked["parts"] > 1,
               "the file picked: qmarch-midi's own, written in parts", repr(picked))
    elif visit.engine == "firefox":
        checks(said == [None, False, None, f"The MIDI file of {name} is saved as {name}.mid."],
               "saved through the page's own file, the button as it was", repr(said))
        checks(page_in.run(STORED) == [1, size, crc], "its bytes: qmarch-midi's own")
        page_in.click("#clear")
        checks(page_in.wait_for(PRIVATE_FILES + " === 0", timeout=10), "removed with its result")
    else:
        checks(said[:3] == [None, True, None], "made in memory, as a link", repr(said))
    page_in.run("const l = document.getElementById('loops'); l.value = '1'; l.dispatchEvent(new Event('change'));")
    os.remove(song)


# Each song's fault view: its offset, and each group of bytes, where it
# starts, its bytes and the byte marked.
FAULTS = """return [...document.querySelectorAll('[data-file]')].map((r) => {
    const figure = r.querySelector('figure.fault');
    return [r.dataset.file, figure && Number(figure.dataset.faultOffset), figure && [...figure.querySelectorAll('li')]
            .map((li) => [Number(li.querySelector('.at').textContent.slice(0, -1)),
                          [...li.childNodes].slice(1).map((n) => n.textContent.trim()).filter((t) => t).join(' '),
                          li.querySelector('mark')?.textContent ?? null, li.className])];
});"""

# Damaged songs, and where each breaks: the groups of bytes the decoder read,
# by the offset each starts at (the first the end of an event that starts
# before those shown), the byte where the fault was met, and those after it.
BROKEN = {
    "damaged.snd": (44, [(12, "00 " * 22 + "00", None, "event"), (35, "00 90 3C 40", None, "event"),
                         (39, "10 80 3C 40", None, "event"), (43, "00 F8", "F8", "event")]),
    "cut short.snd": (42, [(10, "00 " * 24 + "00", None, "event"), (35, "00 90 3C 40", None, "event"),
                           (39, "10 80 3C end of file", "end of file", "event")]),
    "breaks midway.snd": (84, [(52, "90 3C 40", None, "event")] +
                          [(at, "00 90 3C 40", None, "event") for at in range(55, 83, 4)] +
                          [(83, "00 F8", "F8", "event"), (85, "00 90 3C 40 00 FC", None, "unread")]),
    # The same fault past 16 MiB, the bytes before it read in the slice before the fault's.
    "breaks past 16 MiB.snd": (16777220, [(16777188, "90 3C 40", None, "event")] +
                               [(at, "00 90 3C 40", None, "event") for at in range(16777191, 16777219, 4)] +
                               [(16777219, "00 F8", "F8", "event"), (16777221, "00 90 3C 40 00 FC", None, "unread")]),
}


def test_where_a_song_breaks(visit, checks):
    """A damaged song's result shows the bytes around its fault as the
    decoder read them, at the offset qmarch-midi names."""
    page_in = visit.listed()
    visit.changed()
    visit.add_songs({"cut short.snd": sound("00 90 3C 40 10 80 3C"),
                     "breaks midway.snd": sound("00 90 3C 40 " * 12 + "00 F8 00 90 3C 40 00 FC"),
                     "breaks past 16 MiB.snd": sound("") + bytes.fromhex("00 90 3C 40") * 4194296 +
                     bytes.fromhex("00 F8 00 90 3C 40 00 FC")})
    page_in.wait_for("document.querySelectorAll('figure.fault').length >= args[0]", len(BROKEN))
    for name, offset, groups in page_in.run(FAULTS):
        if name not in BROKEN:
            checks(offset is None, f"{name}: whole or not a song, no fault shown")
            continue
        said = subprocess.run([visit.native_midi, "-o", "-", visit.path(name)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
        want_offset, want_groups = BROKEN[name]
        checks(offset == want_offset and f" at offset {want_offset}:" in said,
               f"{name}: the fault at offset {want_offset}, as qmarch-midi says", f"{offset}, {said!r}")
        checks([tuple(g) for g in groups] == want_groups, f"{name}: the bytes around it as the decoder read them",
               str(groups))


# The table of songs, once the folder is read: each row's song, its fault's
# offset and its cells; the line of files that are not songs.
TABLE = """
    const table = document.querySelector('table[data-songs]');
    if (!table || document.querySelector('#songs .reading').textContent.startsWith('Reading')) return null;
    return [[...table.querySelectorAll('tbody tr')].map((tr) => [tr.dataset.song, tr.dataset.faultOffset ?? null,
             [...tr.cells].map((td) => td.textContent)]), document.querySelector('#songs .others').textContent];
"""

# Clicks "Save every MIDI file" ("midi", args[0]) or "Save every listing"
# ("save") and reads back the zip behind its link.
ZIP = """
    const zip = () => document.querySelectorAll('#songs .zips .zip')[args[0] === 'midi' ? 0 : 1];
    zip().click();
    while (zip().tagName !== 'A') await new Promise((w) => setTimeout(w, 50));
    const bytes = new Uint8Array(await (await fetch(zip().href)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
"""


def row_of(native, path, rate=60):
    """A song's row as the native programs make it: the events its listing
    lists, the notes played, their channels, its ticks and seconds, and the
    events qmarch-midi leaves out."""
    text, status = listing(native[0], path)
    lines = text.decode().splitlines()
    events = [re.fullmatch(r"Delta time: (\d+)    (.*)", line) for line in lines]
    events = [m for m in events if m]
    ticks = sum(int(m.group(1)) for m in events)
    notes = [re.search(r"Play note \d+ with velocity (\d+) on channel (\d+)", m.group(2)) for m in events]
    notes = [n for n in notes if n and int(n.group(1)) > 0]
    channels = ", ".join(str(c) for c in sorted({int(n.group(2)) for n in notes}))
    said = subprocess.run([native[1], "-o", "-", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True).stderr
    left = re.search(r"(\d+) events? with a value of 128", said)
    outcome = "whole" if status == 0 else "damaged: " + lines[-1]
    return [outcome, str(len(events)), str(len(notes)), channels, str(ticks), str(round(ticks / rate * 10) / 10)
            .removesuffix(".0"), str(int(left.group(1)) if left else 0)]


class Game:
    """A game's folder, with folders inside, a name with spaces and an
    accented letter, a damaged song and a file that is not a song, written
    once for an engine's visit; `show()` has the page show its table afresh."""

    FILES = {"sound.001": "tune.snd", "sub/deeper/damaged.snd": "damaged.snd", "sub/picture.png": None,
             "a name with spaces \u00e9.snd": "every kind.snd", "sub/high notes.snd": "high notes.snd"}

    def __init__(self, visit):
        self.visit, self.top = visit, visit.path("game")
        for name, song in self.FILES.items():
            os.makedirs(os.path.dirname(os.path.join(self.top, name)), exist_ok=True)
            with open(os.path.join(self.top, name), "wb") as f:
                f.write(visit.files[song] if song else b"\x89PNG not a song")
        os.makedirs(os.path.join(self.top, "empty"), exist_ok=True)
        self.songs = ["game/" + name for name in sorted(self.FILES) if self.FILES[name]]

    def choose(self, page_in, top):
        """Chooses a folder through the page's input where WebDriver can (in
        Chromium; Firefox's refuses a folder, WebKit's sends it as a file),
        and elsewhere drops it on the page."""
        if self.visit.engine == "chromium":
            page_in.choose([top], "#folder")
        else:
            browser.drop_folder(page_in.browser, top)

    def show(self):
        """The page with the game's table, read to its end: its rows and the
        line of files that are not songs."""
        page_in = self.visit.listed()
        self.visit.changed()
        self.choose(page_in, self.top)
        deadline = time.monotonic() + 60
        while (shown := page_in.run(TABLE)) is None and time.monotonic() < deadline:
            time.sleep(0.1)
        return page_in, shown or ([], "")

    def fresh(self, name):
        """The page as a scenario leaves it, and an empty folder `name` in
        the scratch folder, to fill and choose."""
        page_in = self.visit.listed()
        self.visit.changed()
        top = self.visit.path(name)
        shutil.rmtree(top, ignore_errors=True)
        os.makedirs(top)
        return page_in, top

    def native_row(self, path, rate=60):
        return row_of((self.visit.native, self.visit.native_midi), self.visit.path(path), rate)


@pytest.fixture(scope="module")
def game(visit):
    return Game(visit)


def test_folder_rows(game, checks):
    """A folder chosen: a row for each song, by its path, its numbers the
    native programs' own; a damaged song's row carries its fault's offset;
    the files that are not songs counted and listed on request."""
    page_in, (rows, others) = game.show()
    checks([r[0] for r in rows] == game.songs, "a row for each song, by its path, in order", str([r[0] for r in rows]))
    for path, offset, cells in rows:
        want = game.native_row(path)
        checks(cells == [path] + want, f"{path}: its row as the native programs say", f"{cells} against {want}")
        if path.endswith("damaged.snd"):
            checks(offset == "44", f"{path}: its row carries its fault's offset", str(offset))
    checks(others == "1 file is not a song. List them", "the file that is not a song counted", others)
    page_in.click("#songs .others button")
    listed = page_in.run("return document.querySelector('#songs .others ul')?.textContent ?? null;")
    checks(listed == "game/sub/picture.png", "and listed on request", str(listed))


def test_folder_sorted(game, checks):
    """A click on a heading sorts the rows by it, then the other way, and says so."""
    page_in, (rows, _) = game.show()
    for order in ("ascending", "descending"):
        page_in.click("#songs th:nth-child(3) button")
        by_events = page_in.run("return [[...document.querySelectorAll('#songs tbody tr')].map((tr) => "
                                "Number(tr.cells[2].textContent)), document.querySelector('#songs th:nth-child(3)')"
                                ".getAttribute('aria-sort'), document.getElementById('announce').textContent];")
        want = sorted((int(cells[2]) for _, _, cells in rows), reverse=order == "descending")
        checks(by_events == [want, order, f"Songs sorted by events, {order}."],
               f"a click on Events sorts the rows by it, {order}, and says so", str(by_events))


def test_folder_of_many_songs(game, checks):
    """A folder of 450 songs: every row in its place, in path order, then in
    order of events, though the table keeps its rows in groups (each laid
    out only near the view), none of them empty or more than 400 rows."""
    page_in, top = game.fresh("many")
    # Song n has n % 7 + 1 events before its end: its path and its events
    # sort it differently.
    for n in range(450):
        with open(os.path.join(top, f"song{n:03}.snd"), "wb") as f:
            f.write(sound("00 C0 05 " * (n % 7) + "00 FC"))
    game.choose(page_in, top)
    page_in.wait_for("/ read: /.test(document.querySelector('#songs .reading')?.textContent ?? '')", timeout=120)
    order = """return [[...document.querySelectorAll('#songs tbody tr')].map((tr) => tr.dataset.song + ' ' + tr.cells[2].textContent),
                        [...document.querySelectorAll('#songs tbody')].map((group) => group.rows.length)];"""
    paths = [f"many/song{n:03}.snd {n % 7 + 1}" for n in range(450)]
    rows, groups = page_in.run(order)
    checks(rows == paths, "every row in path order", f"{len(rows)} rows")
    checks(len(groups) > 1 and min(groups) > 0 and max(groups) <= 400 and sum(groups) == 450,
           "the rows in groups", str(groups))
    page_in.click("#songs th:nth-child(3) button")
    rows, groups = page_in.run(order)
    checks(rows == sorted(paths, key=lambda row: int(row.split()[-1])), "every row in order of events",
           f"{len(rows)} rows")
    checks(len(groups) > 1 and max(groups) <= 400 and sum(groups) == 450, "sorted, still in groups", str(groups))


def test_folder_zips(game, checks):
    """Both zips, read back by zipfile, hold each song's file at its path,
    the programs' own bytes, and a README.txt naming the damaged song."""
    page_in, _ = game.show()
    for kind, suffix, program in (("midi", ".mid", [game.visit.native_midi, "-o", "-"]),
                                  ("save", ".txt", [game.visit.native])):
        with zipfile.ZipFile(io.BytesIO(base64.b64decode(page_in.run(ZIP, kind)))) as zipped:
            names = zipped.namelist()
            want = [song + suffix for song in game.songs]
            checks(names == want + ["README.txt"], f"the zip of every {kind}: each song at its path, and README.txt",
                   str(names))
            for name in want:
                own = subprocess.run(program + [game.visit.path(name[:-4])], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL).stdout
                checks(zipped.read(name) == own, f"{name}: the program's own bytes")
            readme = zipped.read("README.txt").decode()
            checks("game/sub/deeper/damaged.snd: " in readme and "game/sound.001" not in readme,
                   "its README.txt names the damaged song, and no other", readme)


# The digest of the zip's first member and the four bytes after it (the
# member starts after its local header, its name and its extra field), the
# zip's size and its last bytes, which hold README.txt's.
FIRST_MEMBER = """
    const zip = () => document.querySelectorAll('#songs .zips .zip')[1];
    zip().click();
    while (zip().tagName !== 'A') await new Promise((w) => setTimeout(w, 50));
    const blob = await (await fetch(zip().href)).blob();
    const head = new DataView(await blob.slice(0, 30).arrayBuffer());
    const start = 30 + head.getUint16(26, true) + head.getUint16(28, true), end = start + args[0];
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.slice(start, end).arrayBuffer()));
    const after = new Uint8Array(await blob.slice(end, end + 4).arrayBuffer());
    return [[...digest, ...after].map((b) => b.toString(16).padStart(2, '0')).join(''), blob.size,
            new TextDecoder().decode(await blob.slice(-1024).arrayBuffer())];
"""


def test_folder_zip_long_listing(game, checks):
    """A listing too long to gather whole (80 MB), made into the zip a part
    at a time or through a file of the page's own: qmarch's own bytes, its
    error line last, and the damaged song named in README.txt."""
    page_in, top = game.fresh("long")
    path = os.path.join(top, "long.snd")
    with open(path, "wb") as f:
        f.write(pressure(1_000_001, "F8"))
    own, status = listing(game.visit.native, path)
    game.choose(page_in, top)
    page_in.wait_for("/ read: /.test(document.querySelector('#songs .reading')?.textContent ?? '')", timeout=60)
    digest, size, tail = page_in.run(FIRST_MEMBER, len(own))
    checks(status == 1 and len(own) > 80_000_000, "the song: damaged, its listing 80 MB", f"{status} {len(own)}")
    checks(digest == hashlib.sha256(own).hexdigest() + "504b0708", "the member: qmarch's own bytes, then its end",
           digest)
    checks(len(own) < size < len(own) + 1000, "and the zip little more", str(size))
    last = own.decode().splitlines()[-1]
    checks(f"long/long.snd: {last}\n" in tail, "README.txt names the damaged song", tail)


def test_folder_zip_too_large_to_hold(game, checks):
    """A zip that could pass 1 GiB (a song whose listing takes 1.08 GB) is
    refused at once in WebKit, which holds a zip in memory, with its most
    and the native command, the folder's name quoted; Chromium and Firefox,
    which keep so large a Blob on disk, make it. Within 1 GiB (the same
    song's MIDI files), it is made everywhere."""
    page_in, top = game.fresh("it's $(big)")
    with open(os.path.join(top, "pressure.snd"), "wb") as f:
        f.write(pressure(13_500_001))
    game.choose(page_in, top)
    page_in.wait_for("/ read: /.test(document.querySelector('#songs .reading')?.textContent ?? '')", timeout=120)
    made = page_in.run("""const zip = () => document.querySelectorAll('#songs .zips .zip')[0];
                          zip().click();
                          while (zip().tagName !== 'A') await new Promise((w) => setTimeout(w, 50));
                          return [zip().download, document.querySelector('#songs .refused')];""")
    checks(made == ["it's $(big)-midi.zip", None], "the zip of MIDI files, within 1 GiB: made", repr(made))
    page_in.run("document.querySelectorAll('#songs .zips .zip')[1].click();")
    time.sleep(0.5)
    tag, label, busy, refused = page_in.run("""const zip = document.querySelectorAll('#songs .zips .zip')[1];
        return [zip.tagName, zip.textContent, zip.getAttribute('aria-disabled'),
                document.querySelector('#songs .refused')?.textContent ?? null];""")
    if game.visit.engine == "webkit":
        words = re.fullmatch(r"The zip of every listing could be up to (\S+ \S+) \((\d+) bytes\): more than the page "
                             r"makes in memory here \(1\.0 GiB\)\. On your own machine: find 'it'\\''s \$\(big\)' -type f "
                             r"-exec sh -c 'for f; do qmarch \"\$f\" > \"\$f\.txt\"; done' sh \{\} \+", refused or "")
        checks(words is not None and 80 * 13_500_001 + 34 < int(words.group(2)) < 2 * 80 * 13_500_001,
               "refused at once: its most, above the listing's size, and the native command", repr(refused))
        checks([tag, label, busy] == ["BUTTON", "Save every listing", None], "the button not busy",
               repr([tag, label, busy]))
        checks(page_in.run("return document.getElementById('announce').textContent;") == refused, "and said")
    else:
        checks(refused is None and tag == "BUTTON" and label.startswith("Making the zip") and busy == "true",
               "not refused: the zip being made", repr([tag, label, busy, refused]))
    page_in.click("#clear")


def test_folder_at_a_new_rate(game, checks):
    """A new rate retimes every row's seconds, and makes the zip of MIDI
    files again at it."""
    page_in, (rows, _) = game.show()
    page_in.run(ZIP, "midi")
    with page_in.rate(25):
        seconds = page_in.run("return [...document.querySelectorAll('#songs tbody tr')].map((tr) => "
                              "tr.cells[6].textContent);")
        want = [game.native_row(path, 25)[5] for path, _, _ in rows]
        checks(seconds == want, "a new rate: every row's seconds at it", f"{seconds} against {want}")
        with zipfile.ZipFile(io.BytesIO(base64.b64decode(page_in.run(ZIP, "midi")))) as zipped:
            own = native_midi(game.visit.native_midi, game.visit.path("game/sound.001"), "-r", "25")
            checks(zipped.read("game/sound.001.mid") == own, "and the zip of MIDI files made again, at it")


def test_folder_row_opens_its_song(game, checks):
    """A row opens its song's full result, named by its path."""
    page_in, _ = game.show()
    before = page_in.count_results()
    page_in.click('#songs tr[data-song="game/sound.001"] button.open')
    page_in.wait_for_results(before + 1, 60)
    opened = page_in.run("return document.querySelector('[data-file=\"game/sound.001\"]')?.dataset.status ?? null;")
    checks(opened == "0", "a row opens its song's full result, named by its path", str(opened))


def test_song_named_as_a_folder_read_before(game, checks):
    """A song whose name is a folder's that the same worker read a song
    from is listed as any other."""
    page_in, _ = game.show()
    before = page_in.count_results()
    page_in.click('#songs tr[data-song="game/sound.001"] button.open')
    page_in.wait_for_results(before + 1, 60)
    song = game.visit.path("elsewhere/game")
    os.makedirs(os.path.dirname(song), exist_ok=True)
    with open(song, "wb") as f:
        f.write(game.visit.files["tune.snd"])
    before = page_in.count_results()
    page_in.choose([song])
    page_in.wait_for_results(before + 1, 60)
    status = page_in.run("return document.querySelector('[data-file=\"game\"]')?.dataset.status ?? null;")
    checks(status == "0", "a song named game, after the folder game was read: listed to its end", str(status))


def test_folder_cleared_while_read(game, checks):
    """Clear while a folder of 300 songs is read ends it: no table, no
    result, nothing more said."""
    page_in = game.visit.listed()
    game.visit.changed()
    many = game.visit.path("many")
    if not os.path.isdir(many):
        os.makedirs(many)
        for i in range(300):
            with open(os.path.join(many, f"song{i:03}.snd"), "wb") as f:
                f.write(game.visit.files["one note.snd"])
    game.choose(page_in, many)
    page_in.run("while (!document.querySelector('#songs progress')?.value) await new Promise((w) => setTimeout(w, 5));")
    page_in.click("#clear")
    # Read to its end, the folder would say so.
    time.sleep(5)
    left = page_in.run("return [document.getElementById('songs').childElementCount, "
                       "document.querySelectorAll('[data-file]').length, "
                       "document.getElementById('announce').textContent];")
    checks(left == [0, 0, "Results cleared."],
           "Clear while a folder is read ends it: no table, no result, nothing more said", str(left))


def test_folder_changing_while_read(game, checks):
    """Songs removed, cut short and grown after the folder was chosen, before
    the page reads them: each said for itself, as could not be read or by
    its outcome, and every other song's row as the native programs make it."""
    visit = game.visit
    page_in, top = game.fresh("changing")
    # Two long songs first keep the page busy while the later ones change.
    for name in ("0 long.snd", "1 long.snd"):
        os.link(visit.big_song(), os.path.join(top, name))
    tune = visit.files["tune.snd"]
    songs = [f"song{i:02}.snd" for i in range(60)]
    for name in songs:
        with open(os.path.join(top, name), "wb") as f:
            f.write(tune)
    game.choose(page_in, top)
    page_in.wait_for("/^Reading/.test(document.querySelector('#songs .reading')?.textContent ?? '')")
    changed = {"song50.snd": None, "song55.snd": tune[:40], "song59.snd": tune + tune}
    for name, now in changed.items():
        os.remove(os.path.join(top, name))
        if now is not None:
            with open(os.path.join(top, name), "wb") as f:
                f.write(now)
    deadline = time.monotonic() + 120
    while (shown := page_in.run(TABLE)) is None and time.monotonic() < deadline:
        time.sleep(0.2)
    rows, others = shown or ([], "")
    unread = page_in.run("document.querySelector('#songs .others button')?.click();"
                         "return [...document.querySelectorAll('#songs .others li')].map((li) => li.textContent);")
    got = {path: cells[1:] for path, _, cells in rows}
    for name in songs:
        path = "changing/" + name
        if name not in changed:
            checks(got.get(path) == game.native_row(path), f"{path}: unchanged, its row as ever", str(got.get(path)))
        elif path in got:
            # A grown file may be read as it was chosen, whose start it keeps;
            # WebKit reads a file cut short at its old size, what is gone as
            # zeros, and only its outcome is sure.
            outcomes = [game.native_row(path)[0], "whole" if len(changed[name] or b"") > len(tune) else None]
            checks(got[path][0] in outcomes, f"{path}: changed, its outcome as its file is or was", str(got[path]))
        else:
            checks(f"{path} (could not be read)" in unread, f"{path}: changed, said it could not be read",
                   f"{unread}; {others}")


def test_file_chosen_again(visit, checks):
    """A file chosen again replaces its own result, in its place."""
    page_in = visit.listed()
    visit.changed()
    page_in.run("document.querySelector('[data-file]').dataset.old = 'yes';")
    page_in.choose([visit.paths[0]])
    page_in.wait_for_results(len(visit.files), 60)
    again = page_in.results()
    checks([r["file"] for r in again] == list(visit.files) and again[0]["old"] is None,
           "tune.snd chosen again: its result replaced, in its place", str([r["file"] for r in again]))


def test_asked_for_first(visit, checks):
    """What a user asks for does not wait behind the listings of other
    songs: tune.snd saved as MIDI and its listing saved while big.snd is
    listed, and a copy of it queued after it. (Behind the first alone, it
    might lose a race in WebKit, which reads each file the page hands over in
    turn.)"""
    page_in = visit.open()
    visit.changed()
    song = visit.big_song()
    copy = visit.path("big copy.snd")
    if not os.path.exists(copy):
        os.link(song, copy)
    page_in.choose([song, copy])
    order = page_in.run("""
        const tune = document.querySelector('[data-file="tune.snd"]');
        const queued = document.querySelector('[data-file="big copy.snd"]');
        tune.querySelector('button.midi').click();
        tune.querySelector('button.save').click();
        while (!tune.querySelector('a.midi') || !tune.dataset.saved)
            await new Promise((wake) => setTimeout(wake, 20));
        return queued.dataset.status ?? 'still waiting';""")
    checks(order == "still waiting", "Save as MIDI and Save listing do not wait behind other songs' listings",
           f"big copy.snd's status {order} first")
    page_in.wait_for_results(len(visit.files) + 2, 600)


def test_clear_results(visit, checks):
    """Clear results leaves none, and ends the work under way for what it
    drops: the worker listing big.snd is ended (its drawer starts only once
    it is listed, so never), and a fresh one lists the next song."""
    check, page_in = checks, visit.listed()
    visit.changed()
    page_in.run("document.getElementById('clear').click();")
    check(page_in.count_results() == 0, "Clear results leaves none")
    page_in.choose([visit.big_song()])
    ended = page_in.run("""
        const Started = Worker, terminate = Worker.prototype.terminate;
        window.workers = {started: 0, ended: 0};
        Worker.prototype.terminate = function () { workers.ended++; return terminate.call(this); };
        window.Worker = class extends Started {
            constructor(...args) { super(...args); workers.started++; }
        };
        while (!document.querySelector('[data-file] .progress').textContent.startsWith('Listing…'))
            await new Promise((wake) => setTimeout(wake, 10));
        document.getElementById('clear').click();
        return workers.ended;""")
    page_in.choose([visit.paths[0]])
    page_in.wait_for_results(1, 60)
    started = page_in.run("return workers.started;")
    check(ended == 1 and started == 1, "Clear results while big.snd is listed ends the worker listing it; "
          "a fresh one lists tune.snd", f"{ended} ended, {started} started")


# Clicks the button of class args[0] of the first result, and waits for what
# went wrong; gives it, and whether the button may be clicked again.
TRIED_AGAIN = """
    const r = document.querySelector('[data-file]'), before = r.querySelector('p.error');
    r.querySelector('button.' + args[0]).click();
    for (const end = Date.now() + 30000; r.querySelector('p.error') === before && Date.now() < end;)
        await new Promise((wake) => setTimeout(wake, 50));
    return [r.querySelector('p.error')?.textContent ?? '', r.querySelector(`button.${args[0]}:enabled`) !== null];
"""


def test_file_gone(visit, checks):
    """A file gone after its listing: Save as MIDI and Save listing each say
    so, and may be clicked again."""
    page_in = visit.listed()
    visit.changed()
    page_in.run("document.getElementById('clear').click();")
    gone = visit.path("gone.snd")
    shutil.copy(visit.paths[0], gone)
    page_in.choose([gone])
    page_in.wait_for_results(1, 60)
    os.remove(gone)
    for kind in ("midi", "save"):
        said = page_in.run(TRIED_AGAIN, kind)
        checks(said[0].startswith("Could not read gone.snd again: ") and said[1],
               f"gone.snd deleted: {kind}: says it could not read it again, and may be clicked again", str(said))


def test_rate_kept(visit, checks):
    """The rate is kept for the next visit, and put back after."""
    page_in = visit.listed()
    visit.changed()
    with page_in.rate(25):
        page_in.open(visit.page)
        kept = page_in.run("return document.getElementById('rate').value;")
    checks(kept == "25", "the rate of ticks a second is kept for the next visit", kept)


def test_nothing_from_elsewhere(visit, checks):
    """Every request the page or its workers made, listing, drawing and
    saving, is for the page itself or for blobs it made, and the console
    shows no error. The browser's own pages (its new tab page, with a chrome:
    or chrome-untrusted: address) are not the page's. Only Chromium tells a
    test of every request."""
    if visit.engine != "chromium":
        pytest.skip("only Chromium tells a test of every request")
    driver = visit.browser.browser.driver
    browser.requests(driver)
    driver.get_log("browser")
    page_in = visit.open()
    page_in.saved(0, "save")
    page_in.saved(0, "midi")
    urls = [(url, by) for url, by in browser.requests(driver) if by.startswith(("file:", "blob:"))]
    strays = [(url[:60], by[:60]) for url, by in urls if not url.startswith(("file:", "blob:"))]
    checks(not strays and urls, f"{len(urls)} requests, each for the page or its own blobs", str(strays[:3]))
    errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    checks(not errors, "no errors in the browser's console", str(errors[:3]))
