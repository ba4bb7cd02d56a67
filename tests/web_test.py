#!/usr/bin/python3
"""qmarch.html in a real browser, offline, driven through its file input as a
user would: the example, a damaged song, a file that is not a song, several
files at once, and a 32 MB song, each against the native program's own bytes
and status; the page's piano roll caption against the listing; and not one
request beyond the page and its own blobs. (How quickly the page answers while
it lists is measured in bench/page.py.)

Usage: tests/web_test.py PAGE NATIVE_QMARCH   (Debian's python3, with
chromium, chromium-driver and python3-selenium)"""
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

from selenium.webdriver.common.by import By  # noqa: E402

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


def caption_of(listing_bytes):
    """"N notes on M channels, T ticks", counted from the listing's lines."""
    notes, channels, ticks = 0, set(), 0
    for line in listing_bytes.decode().splitlines():
        match = re.match(r"Delta time: (\d+) ", line)
        if not match:
            continue
        ticks += int(match.group(1))
        if "Play note" in line:
            notes += 1
            channels.add(line.rsplit(" ", 1)[1])
    return f"{notes} notes on {len(channels)} channels, {ticks} ticks"


def result_text(result, selector):
    found = result.find_elements(By.CSS_SELECTOR, selector)
    return found[0].text if found else None


def main(page, native):
    scratch = tempfile.mkdtemp(prefix="qmarch-web-")
    files = {
        "tune.snd": open(os.path.join(EXAMPLES, "tune.snd"), "rb").read(),
        "damaged.snd": sound("00 90 3C 40 10 80 3C 40 00 F8"),
        "not a song.txt": b"not a song\n",
    }
    for name, data in files.items():
        with open(os.path.join(scratch, name), "wb") as f:
            f.write(data)
    paths = [os.path.join(scratch, name) for name in files]
    driver = browser.start(os.path.join(scratch, "profile"))
    try:
        browser.open_page(driver, page)
        browser.choose(driver, paths)
        results = browser.wait_for_results(driver, 3, 60, selector="[data-status][data-picture]")
        check([r.get_attribute("data-file") for r in results] == list(files),
              "several files at once: a result for each, in order, named after it",
              str([r.get_attribute("data-file") for r in results]))
        for result, name, path in zip(results, files, paths):
            want, status = listing(native, path)
            got = browser.saved_bytes(driver, result)
            check(got == want and result.get_attribute("data-status") == str(status),
                  f"{name}: saved listing and status {status} as the program's own",
                  f"{len(got)} bytes, status {result.get_attribute('data-status')}")
            save = result.find_element(By.CSS_SELECTOR, "a[download]")
            check(save.get_attribute("download") == name + ".txt", f"{name}: saved as {name}.txt")
            shown = result_text(result, "pre:not(.error)") or ""
            error = result_text(result, "pre.error")
            lines = want.decode().splitlines()
            if status == 0:
                check(shown.splitlines() == lines and error is None,
                      f"{name}: the page shows the whole listing")
            else:
                check(shown.splitlines() == lines[:-1] and error == lines[-1],
                      f"{name}: the lines before the error, then the error apart", repr(error))
            caption = result_text(result, ".roll .caption")
            if "Play note" in want.decode():
                check(caption == caption_of(want), f"{name}: caption {caption!r}", caption_of(want))
            else:
                check(caption is None, f"{name}: no picture for a file without notes")
        marked = result_text(results[1], ".roll") or ""
        check("where the listing stopped" in marked, "damaged.snd: the picture marks where it stopped")

        song = os.path.join(scratch, "big.snd")
        with open(song, "wb") as f:
            f.write(big_song(32_000_000))
        want, status = listing(native, song)
        browser.choose(driver, [song])
        started = time.monotonic()
        results = browser.wait_for_results(driver, 4, 600)
        took = time.monotonic() - started
        results = browser.wait_for_results(driver, 4, 600, selector="[data-status][data-picture]")
        drawn = time.monotonic() - started
        size, digest = browser.saved_digest(driver, results[3])
        check(size == len(want) and digest == hashlib.sha256(want).hexdigest() and
              results[3].get_attribute("data-status") == str(status),
              f"big.snd: {len(want)} bytes of listing in {took:.1f} s (its picture in {drawn:.1f} s), "
              "saved as the program's own",
              f"{size} bytes, SHA-256 {digest}")
        held = driver.execute_script("return document.documentElement.outerHTML.length")
        check(held < 8 << 20, f"the document holds {held} characters, not the whole listing")
        caption = result_text(results[3], ".roll .caption")
        check(caption == caption_of(want), f"big.snd: caption {caption!r}")

        # Every request the page or its workers made is for the page itself or
        # for blobs it made. The browser's own pages (its new tab page, with
        # a chrome: or chrome-untrusted: address) are not the page's.
        urls = [(url, by) for url, by in browser.requests(driver) if by.startswith(("file:", "blob:"))]
        strays = [(url[:60], by[:60]) for url, by in urls if not url.startswith(("file:", "blob:"))]
        check(not strays and urls, f"{len(urls)} requests, each for the page or its own blobs",
              str(strays[:3]))
        errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        check(not errors, "no errors in the browser's console", str(errors[:3]))
    finally:
        driver.quit()
        shutil.rmtree(scratch)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
