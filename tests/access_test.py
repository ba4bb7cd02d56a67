#!/usr/bin/python3
"""qmarch.html for everyone, in a real browser of the given engine, offline,
from file://: axe-core finds no violation on the page, empty and with results
(a song listed to its end and playing, a damaged song, a file that is not a
song), in the light colour scheme and the dark; and one whole visit with the
keyboard alone, in the order the page shows its controls, each stop with a
visible focus: the file input reached by Tab, a song chosen through it, where
it plays from moved, a channel muted and heard again, Play, Pause, Stop, Save as MIDI, Save listing
and Clear results, each said to screen readers through the page's live
region.

Usage: tests/access_test.py ENGINE PAGE AXE_JS
(ENGINE: chromium, firefox or webkit; AXE_JS: axe-core's axe.min.js, from
npm: npm ci --prefix tests)"""
import os
import shutil
import sys
import tempfile

from page import Page, browser
from report import check, summary
from songs import sound

from browser import ARROW_LEFT, ARROW_RIGHT, ENTER, SHIFT, TAB  # on the path tests/page.py gives

HERE = os.path.dirname(os.path.abspath(__file__))


AXE = """
    const found = await axe.run(document, {resultTypes: ['violations']});
    return found.violations.map((v) =>
        `${v.id} (${v.impact}) at ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
"""

# The page's own dark rules turned on (args[0] "all") or off ("not all"),
# whatever the browser prefers, with the browser's own controls in the same
# scheme (args[1]).
SCHEME = """
    window.darkRules ??= [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
        .filter((rule) => rule instanceof CSSMediaRule && /prefers-color-scheme/.test(rule.media.mediaText));
    for (const rule of darkRules) rule.media.mediaText = args[0];
    document.documentElement.style.colorScheme = args[1];
    return darkRules.length;
"""


def check_axe(page_in, when):
    for scheme, media in (("light", "not all"), ("dark", "all")):
        if page_in.run(SCHEME, media, scheme) != 1:
            check(False, f"the page's dark rules found, to check {when}")
        violations = page_in.run(AXE)
        check(violations == [], f"axe-core: no violation {when}, {scheme} scheme", "; ".join(violations or []))


# The element with the focus: "#id", or its tag and first class; its text;
# and whether its focus shows (an outline drawn, as the style asks).
FOCUS = """
    const e = document.activeElement;
    const name = e.id ? '#' + e.id : e.tagName.toLowerCase() + (e.classList[0] ? '.' + e.classList[0] : '');
    return [name, e.textContent.trim().slice(0, 40),
            e.matches(':focus-visible') && getComputedStyle(e).outlineStyle !== 'none'];
"""


def tab_to(page_in, want, backwards=False, limit=12):
    """Presses Tab (or Shift+Tab) until the element `want` has the focus; gives
    each element the focus went to on the way, and whether each showed it."""
    seen = []
    for _ in range(limit):
        page_in.press(*([SHIFT, TAB] if backwards else [TAB]))
        name, _, shown = page_in.run(FOCUS)
        seen.append((name, shown))
        if name == want:
            break
    return seen


SAID = "return document.getElementById('announce').textContent;"
RESULT = "document.querySelector('[data-file]')"


def save_by_keyboard(page_in, kind, backwards, saved, said, name):
    """Tab to the button of class `kind` and Enter: the page saves (the
    script `saved` comes true), the focus goes to the link in its place, and
    the live region says `said`."""
    tab_to(page_in, f"button.{kind}", backwards)
    page_in.press(ENTER)
    done = page_in.wait_for(saved)
    focus, now = page_in.run(FOCUS), page_in.run(SAID)
    check(done and focus[0] == f"a.{kind}" and now == said,
          f"Enter on {name} saves it, the focus on its link, and says so", f"{focus}, {now!r}")


def play_by_keyboard(page_in):
    """Enter on Play plays the song, again pauses it, and Space on Stop stops it."""
    tab_to(page_in, "button.play", backwards=True)
    page_in.press(ENTER)
    playing = page_in.wait_for(f"{RESULT}.dataset.playing === 'true'", timeout=5)
    check(playing and page_in.run(SAID) == "tune.snd: playing.", "Enter on Play plays the song, and says so")
    page_in.press(ENTER)
    paused = page_in.wait_for(f"{RESULT}.dataset.playing === 'paused'", timeout=5)
    state = page_in.run(f"return [{RESULT}.dataset.playing, document.getElementById('announce').textContent, "
                        f"document.activeElement.className];")
    check(paused and state[1] == "tune.snd: paused.", "Enter again pauses it", str(state))
    stop = tab_to(page_in, "button.stop")
    page_in.press(" ")
    stopped = page_in.wait_for(f"!{RESULT}.dataset.playing", timeout=5)
    check(stop[-1][0] == "button.stop" and stopped and page_in.run(FOCUS)[0] == "button.play",
          "Space on Stop stops it, and the focus goes back to Play", str(stop))


def keyboard_visit(page_in, page, tune):
    page_in.open(page)
    seen = tab_to(page_in, "#files")
    check(seen == [("#files", True)], "the first Tab reaches the file input, its focus shown", str(seen))
    page_in.choose_focused([tune])
    check(page_in.wait_for(f"{RESULT}?.dataset.picture"), "tune.snd chosen from the keyboard: listed and drawn")
    said = page_in.run(SAID)
    check(said.startswith("tune.snd: Listed to its end"), "the outcome is said to screen readers", said)

    order = tab_to(page_in, "pre", limit=24)
    want = ["#clear", "#folder", "#rate", "#loops", "#fade", "#forever", "#soundfont", "#effects", "button.save",
            "input.start", "input", "button.solo", "input", "button.solo", "button.play", "button.midi", "button.wav",
            "button.flac", "button.channels", "pre"]
    check([name for name, _ in order] == want and all(shown for _, shown in order),
          "Tab goes through the controls in the order the page shows them, each focus shown", str(order))

    # Where Play starts, reached back from the listing, moved by an arrow;
    # then the first channel's toggle.
    tab_to(page_in, "button.save", backwards=True, limit=16)
    tab_to(page_in, "input.start")
    page_in.press(ARROW_RIGHT)
    moved = page_in.wait_for(f"{RESULT}.querySelector('input.start').value === '1'", timeout=5)
    check(moved and page_in.run(SAID) == "tune.snd: plays from tick 1 of 88.",
          "the arrow key moves where Play starts, and says so", page_in.run(SAID))
    page_in.press(ARROW_LEFT)
    tab_to(page_in, "input")
    page_in.press(" ")
    muted = page_in.wait_for(f"!{RESULT}.querySelector('input[data-channel=\"0\"]').checked", timeout=5)
    said = page_in.run(SAID)
    page_in.press(" ")
    heard = page_in.wait_for(f"{RESULT}.querySelector('input[data-channel=\"0\"]').checked", timeout=5)
    check(muted and said == "tune.snd: channel 0 muted." and heard and page_in.run(SAID) == "tune.snd: channel 0 heard.",
          "Space on a channel's toggle mutes it and hears it again, and says so", said)
    tab_to(page_in, "pre")

    # At 5 ticks a second the song lasts 17.6 s, so that it is still playing
    # when the keys that pause and stop it come, on a loaded machine too.
    with page_in.rate(5):
        play_by_keyboard(page_in)

    save_by_keyboard(page_in, "midi", False, f"{RESULT}.querySelector('a.midi') !== null",
                     "The MIDI file of tune.snd is saved as tune.snd.mid.", "Save as MIDI")
    save_by_keyboard(page_in, "wav", False, f"{RESULT}.querySelector('a.wav') !== null",
                     "The WAV file of tune.snd is saved as tune.snd.wav.", "Save as WAV")
    save_by_keyboard(page_in, "save", True, f"{RESULT}.dataset.saved === 'true'",
                     "The listing of tune.snd is saved as tune.snd.txt.", "Save listing")

    tab_to(page_in, "#clear", backwards=True)
    page_in.press(ENTER)
    check(page_in.wait_for(f"{RESULT} === null", timeout=5) and page_in.run(SAID) == "Results cleared.",
          "Enter on Clear results clears them, and says so")


def main(engine, page, axe):
    scratch = tempfile.mkdtemp(prefix="qmarch-access-")
    files = {
        "tune.snd": open(os.path.join(HERE, "..", "examples", "tune.snd"), "rb").read(),
        "damaged.snd": sound("00 90 3C 40 10 80 3C 40 00 F8"),
        "not a song.txt": b"not a song\n",
    }
    paths = []
    for name, data in files.items():
        paths.append(os.path.join(scratch, name))
        with open(paths[-1], "wb") as f:
            f.write(data)
    page_in = Page(browser.start(engine, os.path.join(scratch, "profile")))
    try:
        page_in.open(page)
        page_in.add(open(axe).read())
        check_axe(page_in, "on the empty page")
        page_in.choose(paths)
        page_in.wait_for_results(len(files), 60)
        page_in.click('[data-file="tune.snd"] button.play')
        check(page_in.wait_for("document.querySelector('[data-playing]') !== null", timeout=5), "tune.snd playing")
        check_axe(page_in, "with a song listed and playing, a damaged song and a file that is not a song")
        keyboard_visit(page_in, page, paths[0])
    finally:
        page_in.browser.quit()
        shutil.rmtree(scratch)
    return summary(engine)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], *(os.path.abspath(arg) for arg in sys.argv[2:4])))
