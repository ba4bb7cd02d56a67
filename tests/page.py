"""qmarch.html as its tests drive it: `Page`, one small object over a browser
of one engine (tools/browser.py), through which every test asks the page
what it needs (choose files, click, wait for a state, set the rate, read the
bytes behind a link), each script's arguments handed over as JSON; and
`Visit`, a browser of one engine with the songs every scenario starts from.

A scenario that leaves the page otherwise than a user leaves it after
choosing the songs marks it `changed()`, and the next that needs it opens it
anew, which puts back what lives in the page (channels heard, a SoundFont).
What outlives the page, the rate kept in its storage, a scenario changes
only through `Page.rate`, which puts it back even when the scenario fails."""
import base64
import contextlib
import os
import shutil
import sys
import tempfile
import time

from songs import big_song, every_kind, sound

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import browser  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")

# Bytes, for a script to give back: `bytes` turned into base64.
AS_BASE64 = """
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
"""

# For a script that renders sound offline: the loudness of each 50 ms of it.
LOUDNESS = """
    const loudness = (sound) => {
        const left = sound.getChannelData(0), right = sound.getChannelData(1), step = sound.sampleRate / 20;
        const windows = [];
        for (let at = 0; at + step <= left.length; at += step) {
            let sum = 0;
            for (let i = at; i < at + step; i++) sum += left[i] ** 2 + right[i] ** 2;
            windows.push(Math.sqrt(sum / (2 * step)));
        }
        return windows;
    };
"""

# Each result's playing state and where its playhead is, in percent.
PLAYING = """return Array.from(document.querySelectorAll('[data-file]'), (r) =>
    [r.dataset.playing ?? null, parseFloat(r.querySelector('.playhead')?.style.left) || 0]);"""

# Clicks a result's button of class args[1] unless its link is there, and
# waits for the link or for what went wrong; gives the link's name, its bytes
# and the result's text, or what went wrong.
SAVED = """
    const [index, kind] = args, result = document.querySelectorAll('[data-file]')[index];
    const trouble = () => result.querySelector('p.error:last-of-type')?.textContent ?? null, before = trouble();
    if (!result.querySelector('a.' + kind)) {
        result.querySelector('button.' + kind).click();
        while (!result.querySelector('a.' + kind) && trouble() === before)
            await new Promise((wake) => setTimeout(wake, 50));
    }
    const link = result.querySelector('a.' + kind);
    if (!link) return [null, null, trouble()];
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    return [link.download, %s, result.textContent];
"""

DIGEST = """Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)),
                      (x) => x.toString(16).padStart(2, '0')).join('')"""

SET_RATE = "const r = document.getElementById('rate'); r.value = String(args[0]); r.dispatchEvent(new Event('change'));"
# Sets each of the page's inputs named in args[0] (a number input's value, a
# checkbox's state) as a user does, and gives what each had before.
SET_OPTIONS = """
    const before = {};
    for (const [id, value] of Object.entries(args[0])) {
        const input = document.getElementById(id);
        before[id] = input.type === 'checkbox' ? input.checked : input.value;
        if (input.type === 'checkbox') input.checked = value; else input.value = String(value);
        input.dispatchEvent(new Event('change'));
    }
    return before;
"""


class Page:
    """The page in a browser of one engine."""

    def __init__(self, engine_browser):
        self.browser = engine_browser

    def open(self, page):
        self.browser.open(page)

    def run(self, script, *args):
        """Runs a script in the page, which sees its arguments as `args`;
        gives its value, and raises browser.PageError where it met one."""
        return self.browser.run(script, args)

    def choose(self, paths, selector="input[type=file]"):
        self.browser.choose(paths, selector)

    def choose_focused(self, paths):
        self.browser.choose_focused(paths)

    def click(self, selector):
        self.browser.click(selector)

    def press(self, *keys):
        self.browser.press(*keys)

    def add(self, script):
        self.browser.add(script)

    def wait_for(self, condition, *args, timeout=30):
        """Waits until the expression `condition` is true in the page; gives
        whether it came true in time."""
        deadline = time.monotonic() + timeout
        while not self.run("return " + condition + ";", *args):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def wait_for_results(self, count, timeout, selector="[data-status][data-picture]"):
        """Waits until `count` results match `selector` (by default: listed
        and drawn)."""
        return browser.wait_for_results(self.browser, count, timeout, selector=selector)

    def results(self):
        """What the page shows of each result: its file, status, picture state,
        whether its listing was saved, and the text of the whole, of its
        listing, error, caption and figure."""
        return self.run("""
            const text = (r, s) => { const e = r.querySelector(s); return e ? e.textContent : null; };
            return Array.from(document.querySelectorAll('[data-file]'), (r) => ({
                file: r.dataset.file, status: r.dataset.status, picture: r.dataset.picture,
                old: r.dataset.old ?? null, saved: r.dataset.saved ?? null, text: r.textContent,
                shown: text(r, 'pre:not(.error)'), error: text(r, 'pre.error'), caption: text(r, '.roll .caption'),
                roll: text(r, '.roll'), download: r.querySelector('a[download]')?.download ?? null}));""")

    def count_results(self):
        return self.run("return document.querySelectorAll('[data-file]').length;")

    def blob(self, selector):
        """The bytes behind the link `selector` finds."""
        return base64.b64decode(self.run("const bytes = new Uint8Array(await (await fetch("
                                         "document.querySelector(args[0]).href)).arrayBuffer());" + AS_BASE64,
                                         selector))

    def saved(self, index, kind):
        """What the result at `index` saves by its button of class `kind`
        ("save", "midi" or "wav"): the name it is saved as, its bytes and the
        result's text; or None, None and what went wrong."""
        name, data, text = self.run(SAVED % ("(() => {" + AS_BASE64 + "})()"), index, kind)
        return name, None if data is None else base64.b64decode(data), text

    def saved_digest(self, index):
        """The size and SHA-256 of the listing saved from the result at `index`."""
        _, data, _ = self.run(SAVED % f"[bytes.length, await {DIGEST}]", index, "save")
        return data

    @contextlib.contextmanager
    def rate(self, ticks_per_second):
        """The page's rate for a while, then the one it had again, whatever happens meanwhile."""
        before = self.run("return document.getElementById('rate').valueAsNumber;")
        self.run(SET_RATE, ticks_per_second)
        try:
            yield
        finally:
            self.run(SET_RATE, before)

    def set_rate(self, ticks_per_second):
        self.run(SET_RATE, ticks_per_second)

    @contextlib.contextmanager
    def options(self, **chosen):
        """The page's options of sound for a while (loops, fade, forever,
        effects, by their inputs' ids), then those it had again."""
        before = self.run(SET_OPTIONS, chosen)
        try:
            yield
        finally:
            self.run(SET_OPTIONS, before)


def songs():
    """The songs every scenario starts from, by name."""
    return {
        "tune.snd": open(os.path.join(EXAMPLES, "tune.snd"), "rb").read(),
        "damaged.snd": sound("00 90 3C 40 10 80 3C 40 00 F8"),
        "not a song.txt": b"not a song\n",
        # Note bytes of 128 and above, as the program lists them, on channel 15.
        "high notes.snd": sound("00 9F C8 40 00 9F 82 40 10 8F C8 00 00 8F 82 00 00 FC"),
        "one note.snd": sound("00 90 3C 40 18 80 3C 40 00 FC"),
        "no notes.snd": sound("00 B0 07 64 00 FC"),
        "every kind.snd": every_kind(),
        # The same note at full volume on channel 0, then at a quarter on 1.
        "loud and soft.snd": sound("00 C0 00 00 C1 00 00 B0 07 7F 00 B1 07 20 00 90 3C 64 1E 80 3C 00"
                                   " 00 91 3C 64 1E 81 3C 00 00 FC"),
    }


class Visit:
    """A browser of one engine, and the songs in a scratch folder. `listed()`
    shows the page with every song listed and drawn, as a user leaves it
    after choosing them: a scenario that leaves the page otherwise marks it
    so with `changed()`, and the next that needs it opens it anew."""

    def __init__(self, engine, programs):
        self.engine = engine
        self.page, self.native, self.native_midi = programs
        self.scratch = tempfile.mkdtemp(prefix="qmarch-web-")
        self.files = songs()
        self.paths = []
        for name, data in self.files.items():
            path = os.path.join(self.scratch, name)
            with open(path, "wb") as f:
                f.write(data)
            self.paths.append(path)
        self.big = None
        self.fresh = False
        # An engine that does not start fails the test.
        self.browser = Page(browser.start(engine, os.path.join(self.scratch, "profile")))

    def open(self):
        """The page anew, with every song chosen, listed and drawn."""
        self.browser.open(self.page)
        self.browser.choose(self.paths)
        self.browser.wait_for_results(len(self.files), 120)
        self.fresh = True
        return self.browser

    def listed(self):
        return self.browser if self.fresh else self.open()

    def changed(self):
        self.fresh = False

    def path(self, name):
        return os.path.join(self.scratch, name)

    def add_songs(self, made):
        """Writes songs of its own, by name, into the scratch folder; chooses
        them, and waits until they are listed and drawn."""
        for name, data in made.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        before = self.browser.count_results()
        self.browser.choose([self.path(name) for name in made])
        self.browser.wait_for_results(before + len(made), 120)

    def big_song(self):
        """A made-up song of 32 MB, made once."""
        if self.big is None:
            self.big = self.path("big.snd")
            with open(self.big, "wb") as f:
                f.write(big_song(32_000_000))
        return self.big

    def close(self):
        try:
            self.browser.browser.quit()
        finally:
            shutil.rmtree(self.scratch)
