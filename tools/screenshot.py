#!/usr/bin/python3
"""Makes doc/page.png, the README's picture of qmarch.html: the page with a
SoundFont chosen (Debian's TimGM6mb, where it is installed), a game's folder
read into its table, and one of its songs, of three channels, opened from
it, a channel muted, paused part way through playing; in a light or a dark
theme.
Usage: tools/screenshot.py PAGE [OUT.png] [dark]   (Debian's python3, with
chromium, chromium-driver and python3-selenium; timgm6mb-soundfont)"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402


def song():
    """A round of two bars in C: melody on channel 0, bass on 1, chords on 2."""
    events = bytearray(b"\x00\xc0\x00\x00\xc1\x21\x00\xc2\x30")
    melody = [60, 62, 64, 65, 67, 65, 64, 62, 60, 64, 67, 72, 67, 64, 60, 55]
    bass = [36, 43, 41, 43]
    chords = [[48, 52, 55], [47, 50, 55], [45, 48, 53], [47, 50, 55]]
    for repeat in range(4):
        for step, note in enumerate(melody):
            if step % 4 == 0:
                bar = (step // 4) % 4
                events += bytes([0, 0x91, bass[bar], 90])
                for pitch in chords[bar]:
                    events += bytes([0, 0x92, pitch, 60])
            events += bytes([0, 0x90, note, 100, 12, 0x80, note, 64])
            if step % 4 == 3:
                bar = (step // 4) % 4
                events += bytes([0, 0x81, bass[bar], 64])
                for pitch in chords[bar]:
                    events += bytes([0, 0x82, pitch, 64])
    events += b"\x00\xfc"
    return b"\x84\x00" + bytes(33) + bytes(events)


SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"


def folder(scratch):
    """A game's folder: the round, a damaged song, and a file that is not one."""
    top = os.path.join(scratch, "game")
    os.makedirs(os.path.join(top, "sound"))
    made = {"sound/round.snd": song(), "sound/broken.snd": song()[:200], "readme.txt": b"not a song\n"}
    for name, data in made.items():
        with open(os.path.join(top, name), "wb") as f:
            f.write(data)
    return top


def main(page, out, dark):
    scratch = tempfile.mkdtemp(prefix="qmarch-shot-")
    top = folder(scratch)
    chromium = browser.start("chromium", os.path.join(scratch, "profile"))
    try:
        driver = chromium.driver
        driver.set_window_size(1000, 1500)
        if dark:
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                   {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        chromium.open(page)
        if os.path.exists(SOUNDFONT):
            chromium.choose([SOUNDFONT], "#soundfont")
            while chromium.run("return document.body.dataset.soundfont ?? null;") is None:
                time.sleep(0.1)
        chromium.choose([top], "#folder")
        while not chromium.run("return document.querySelector('#songs .zips') !== null;"):
            time.sleep(0.1)
        chromium.click('tr[data-song="game/sound/round.snd"] button.open')
        browser.wait_for_results(chromium, 1, 60, selector="[data-status][data-picture]")
        chromium.click('input[data-channel="2"]')
        chromium.click("button.play")
        time.sleep(3)
        chromium.click("button.play")
        browser.wait_for_results(chromium, 1, 10, selector="[data-playing=paused]")
        driver.execute_script("window.scrollTo(0, 0);")
        driver.save_screenshot(out)
    finally:
        chromium.quit()


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), sys.argv[2] if len(sys.argv) > 2 else "doc/page.png",
         len(sys.argv) > 3 and sys.argv[3] == "dark")
