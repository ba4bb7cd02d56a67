#!/usr/bin/python3
"""qmarch.html in a real browser of the given engine, offline, from file://,
driven through its file input as a user would: the example, a damaged song, a
file that is not a song, songs of high notes, of one note and of none, several
files at once, and a 32 MB song, each against the native program's own bytes
and status; the piano roll's caption and range against the listing; a file
chosen again, and the results cleared; and, in Chromium, not one request
beyond the page and its own blobs. (How quickly the page answers while it
lists is measured in bench/page.py.)

Usage: tests/web_test.py ENGINE PAGE NATIVE_QMARCH   (ENGINE: chromium,
firefox or webkit; Debian's python3 and the packages tools/browser.py names)"""
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import browser  # noqa: E402


HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")
passed = failed = 0


def check(ok, what, why=""):
    global passed, failed
    if ok:
        passed += 1
        print("ok   " + what)
    else:
        failed += 1
        print("FAIL " + what + (": " + why if why else ""))


def sound(events):
    return b"\x84\x00" + bytes(33) + bytes.fromhex(events)


def big_song(size):
    """A valid song of about `size` bytes: blocks of random events of every
    kind, each block starting with a status byte, then the end."""
    draw = random.Random(18)
    block = bytearray()
    while len(block) < 1 << 16:
        command = draw.choice([0x80, 0x90, 0x90, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0])
        block += bytes([draw.randrange(8), command | draw.randrange(16)])
        block += bytes(draw.randrange(128) for _ in range(1 if command in (0xC0, 0xD0) else 2))
    events = bytes(block) * (size // len(block))
    return b"\x84\x00" + bytes(33) + events + b"\x00\xfc"


def listing(native, path):
    run = subprocess.run([native, path], stdout=subprocess.PIPE)
    return run.stdout, run.returncode


def count(n, thing):
    return f"{n} {thing}{'' if n == 1 else 's'}"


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


# What the page shows of each result: its file, status, picture state, saved
# name, whole text, and the text of its listing, error, caption and figure.
RESULTS = """
    const text = (r, s) => { const e = r.querySelector(s); return e ? e.textContent : null; };
    return Array.from(document.querySelectorAll('[data-file]'), (r) => ({
        file: r.dataset.file, status: r.dataset.status, picture: r.dataset.picture,
        old: r.dataset.old ?? null, saved: r.dataset.saved ?? null, text: r.textContent, shown: text(r, 'pre:not(.error)'),
        error: text(r, 'pre.error'), caption: text(r, '.roll .caption'), roll: text(r, '.roll'),
        download: r.querySelector('a[download]')?.download ?? null}));
"""


def main(engine, page, native):
    scratch = tempfile.mkdtemp(prefix="qmarch-web-")
    files = {
        "tune.snd": open(os.path.join(EXAMPLES, "tune.snd"), "rb").read(),
        "damaged.snd": sound("00 90 3C 40 10 80 3C 40 00 F8"),
        "not a song.txt": b"not a song\n",
        # Note bytes of 128 and above, as the program lists them, on channel 15.
        "high notes.snd": sound("00 9F C8 40 00 9F 82 40 10 8F C8 00 00 8F 82 00 00 FC"),
        "one note.snd": sound("00 90 3C 40 18 80 3C 40 00 FC"),
        "no notes.snd": sound("00 B0 07 64 00 FC"),
    }
    for name, data in files.items():
        with open(os.path.join(scratch, name), "wb") as f:
            f.write(data)
    paths = [os.path.join(scratch, name) for name in files]
    # An engine that does not start fails the test.
    page_in = browser.start(engine, os.path.join(scratch, "profile"))
    try:
        page_in.open(page)
        page_in.choose(paths)
        browser.wait_for_results(page_in, len(files), 120, selector="[data-status][data-picture]")
        shown_before_saving = page_in.run(RESULTS)
        check(all(r["download"] is None for r in shown_before_saving),
              "no listing is made before Save listing is clicked")
        saved = [browser.saved_bytes(page_in, index) for index in range(len(files))]
        results = page_in.run(RESULTS)
        check([r["file"] for r in results] == list(files),
              "several files at once: a result for each, in order, named after it",
              str([r["file"] for r in results]))
        for result, got, name, path in zip(results, saved, files, paths):
            want, status = listing(native, path)
            check(got == want and result["status"] == str(status),
                  f"{name}: saved listing and status {status} as the program's own",
                  f"{len(got)} bytes, status {result['status']}")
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

        song = os.path.join(scratch, "big.snd")
        with open(song, "wb") as f:
            f.write(big_song(32_000_000))
        want, status = listing(native, song)
        page_in.choose([song])
        started = time.monotonic()
        browser.wait_for_results(page_in, len(files) + 1, 600)
        took = time.monotonic() - started
        browser.wait_for_results(page_in, len(files) + 1, 600, selector="[data-status][data-picture]")
        drawn = time.monotonic() - started
        big = page_in.run(RESULTS)[-1]
        size, digest = browser.saved_digest(page_in, len(files))
        check(size == len(want) and digest == hashlib.sha256(want).hexdigest() and
              big["status"] == str(status),
              f"big.snd: {len(want)} bytes of listing in {took:.1f} s (its picture in {drawn:.1f} s), "
              "saved as the program's own",
              f"{size} bytes, SHA-256 {digest}")
        held = page_in.run("return document.documentElement.outerHTML.length;")
        check(held < 8 << 20, f"the document holds {held} characters, not the whole listing")
        check(big["caption"] == picture_of(want)[0], f"big.snd: caption {big['caption']!r}")

        if engine != "webkit":
            # Judged by its first two bytes, read as the program asks for
            # them. (WebKit lets only the page read a file from file://, and
            # a file as large as this not even the page.)
            huge = os.path.join(scratch, "huge.bin")
            with open(huge, "wb") as f:
                f.truncate(5 << 30)
            page_in.choose([huge])
            browser.wait_for_results(page_in, len(files) + 2, 60)
            verdict = page_in.run(RESULTS)[-1]
            check(verdict["status"] == "1" and verdict["error"] == "Error: Unrecognized file format",
                  "a file of 5 GiB that is not a song: judged at once", str(verdict["error"]))
            page_in.run("document.querySelectorAll('[data-file]')[%d].remove();" % (len(files) + 1))

        # A file chosen again replaces its own result, in its place; the
        # button clears them all.
        page_in.run("document.querySelector('[data-file]').dataset.old = 'yes';")
        page_in.choose([paths[0]])
        browser.wait_for_results(page_in, len(files) + 1, 60, selector="[data-status][data-picture]")
        again = page_in.run(RESULTS)
        check([r["file"] for r in again] == list(files) + ["big.snd"] and again[0]["old"] is None,
              "tune.snd chosen again: its result replaced, in its place", str([r["file"] for r in again]))
        page_in.run("document.getElementById('clear').click();")
        check(page_in.run("return document.querySelectorAll('[data-file]').length;") == 0,
              "Clear results leaves none")

        if engine == "chromium":
            # Every request the page or its workers made is for the page
            # itself or for blobs it made. The browser's own pages (its new
            # tab page, with a chrome: or chrome-untrusted: address) are not
            # the page's. Only Chromium tells a test of every request.
            driver = page_in.driver
            urls = [(url, by) for url, by in browser.requests(driver) if by.startswith(("file:", "blob:"))]
            strays = [(url[:60], by[:60]) for url, by in urls if not url.startswith(("file:", "blob:"))]
            check(not strays and urls, f"{len(urls)} requests, each for the page or its own blobs",
                  str(strays[:3]))
            errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
            check(not errors, "no errors in the browser's console", str(errors[:3]))
    finally:
        page_in.quit()
        shutil.rmtree(scratch)
    print(f"{engine}: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])))
