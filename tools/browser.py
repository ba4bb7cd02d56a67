"""Drives qmarch.html in a headless browser, offline, for the page's tests, its
benchmark and its screenshot: Debian's Chromium and WebKitGTK through
Selenium and their WebDriver programs, and Firefox ESR over WebDriver BiDi,
which it speaks itself and which needs no driver program. Each engine is asked
the same things: open the page, choose files through its file input and click
an element as a user would, press keys, choose files through the input that
has the focus, run a script in the page that takes its arguments as JSON and
gives back a JSON value (an exception in it raised here, as PageError, with
its message), and add a script to the page as it is (a test's tool, such as
axe-core).

Needs Debian's python3-selenium, and for each engine: chromium and
chromium-driver; webkit2gtk-driver and xvfb; firefox-esr and
python3-websocket. Runs under Debian's own /usr/bin/python3."""
import glob
import json
import os
import socket
import subprocess
import time

ENGINES = ("chromium", "firefox", "webkit")

CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    # Offline: every connection goes to a proxy that is not there.
    "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
]

# A script's body runs inside an async function that sees `args`, the
# arguments it was given, parsed from the JSON they are handed over as; its
# value comes back as JSON, or the exception it met, with where.
FUNCTION = """async (argsJson) => {
    const args = JSON.parse(argsJson);
    try {
        return JSON.stringify({value: (await (async () => {%s})()) ?? null});
    } catch (e) {
        return JSON.stringify({thrown: e instanceof Error ? `${e}\\n${e.stack ?? ''}` : String(e)});
    }
}"""


class PageError(Exception):
    """An exception a script met in the page."""


def answer(text):
    """A script's value, from the JSON it gave; an exception it met, raised."""
    got = json.loads(text)
    if "thrown" in got:
        raise PageError(got["thrown"].strip())
    return got["value"]


class Selenium:
    """Chromium or WebKitGTK, through their WebDriver programs."""

    def __init__(self, driver, undo=()):
        self.driver, self.undo = driver, list(undo)
        driver.set_script_timeout(600)

    def open(self, page):
        self.driver.get("file://" + page)

    def choose(self, paths, selector="input[type=file]"):
        from selenium.webdriver.common.by import By
        self.driver.find_element(By.CSS_SELECTOR, selector).send_keys("\n".join(paths))

    def click(self, selector):
        from selenium.webdriver.common.by import By
        self.driver.find_element(By.CSS_SELECTOR, selector).click()

    def press(self, *keys):
        """Presses each key in turn, and lets it go: a character, or a
        WebDriver key such as TAB, with SHIFT held for those after it."""
        from selenium.webdriver.common.action_chains import ActionChains
        chain = ActionChains(self.driver)
        for key in keys:
            chain.key_down(key)
        for key in reversed(keys):
            chain.key_up(key)
        chain.perform()

    def choose_focused(self, paths):
        self.driver.switch_to.active_element.send_keys("\n".join(paths))

    def add(self, script):
        self.driver.execute_script(script)

    def run(self, body, args=()):
        script = "const done = arguments[arguments.length - 1]; (" + (FUNCTION % body) + ")(arguments[0]).then(done);"
        return answer(self.driver.execute_async_script(script, json.dumps(list(args))))

    def quit(self):
        try:
            self.driver.quit()
        finally:
            for step in self.undo:
                step()


class Bidi:
    """Firefox, over WebDriver BiDi on a port of its own."""

    def __init__(self, profile):
        import websocket
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user.js"), "w") as f:
            # WebDriver BiDi alone, and nothing fetched by the browser itself.
            f.write('user_pref("remote.active-protocols", 1);\n'
                    'user_pref("network.proxy.type", 1);\n'
                    'user_pref("network.proxy.http", "127.0.0.1");\n'
                    'user_pref("network.proxy.http_port", 9);\n'
                    'user_pref("network.proxy.ssl", "127.0.0.1");\n'
                    'user_pref("network.proxy.ssl_port", 9);\n'
                    # Downloads go into the profile, without a question.
                    'user_pref("browser.download.folderList", 2);\n'
                    f'user_pref("browser.download.dir", "{profile}/downloads");\n'
                    'user_pref("browser.download.useDownloadDir", true);\n'
                    # and with no panel, which would take the focus.
                    'user_pref("browser.download.alwaysOpenPanel", false);\n'
                    # Sound plays into a mock device, so that it plays on
                    # a machine with no sound device too, as Chromium and
                    # WebKitGTK do by themselves.
                    'user_pref("media.cubeb.force_mock_context", true);\n')
        port = free_port()
        self.process = subprocess.Popen(
            ["firefox-esr", "--headless", "--no-remote", "--profile", profile,
             f"--remote-debugging-port={port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            try:
                self.socket = websocket.create_connection(f"ws://127.0.0.1:{port}/session",
                                                          suppress_origin=True)
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.process.kill()
                    raise RuntimeError("firefox-esr did not start its WebDriver BiDi server")
                time.sleep(0.2)
        self.asked = 0
        self.call("session.new", {"capabilities": {}})
        # A window of its own, which has the focus, as the first window
        # never does in a headless browser: keys pressed reach the page as a
        # user's do (Enter and Space click a button, the focus is shown).
        self.context = self.call("browsingContext.create", {"type": "window"})["context"]

    def call(self, method, params):
        self.asked += 1
        self.socket.send(json.dumps({"id": self.asked, "method": method, "params": params}))
        while True:
            answer = json.loads(self.socket.recv())
            if answer.get("id") == self.asked:
                if answer.get("type") == "error":
                    raise RuntimeError(f"{method}: {answer.get('error')}: {answer.get('message')}")
                return answer["result"]

    def open(self, page):
        self.call("browsingContext.navigate",
                  {"context": self.context, "url": "file://" + page, "wait": "complete"})

    def element(self, selector):
        # In view, where a pointer can reach it.
        found = self.call("script.evaluate", {
            "expression": f"document.querySelector({json.dumps(selector)})?.scrollIntoView({{block: 'center'}})"
                          f" ?? document.querySelector({json.dumps(selector)})",
            "target": {"context": self.context}, "awaitPromise": False})
        if found["result"]["type"] != "node":
            raise RuntimeError(f"no element {selector}")
        return {"sharedId": found["result"]["sharedId"]}

    def choose(self, paths, selector="input[type=file]"):
        self.call("input.setFiles", {"context": self.context, "files": paths,
                                     "element": self.element(selector)})

    def click(self, selector):
        self.call("input.performActions", {"context": self.context, "actions": [{
            "type": "pointer", "id": "mouse", "actions": [
                {"type": "pointerMove", "x": 0, "y": 0,
                 "origin": {"type": "element", "element": self.element(selector)}},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})

    def press(self, *keys):
        downs = [{"type": "keyDown", "value": key} for key in keys]
        ups = [{"type": "keyUp", "value": key} for key in reversed(keys)]
        self.call("input.performActions", {"context": self.context, "actions": [{
            "type": "key", "id": "keyboard", "actions": downs + ups}]})

    def choose_focused(self, paths):
        focused = self.call("script.evaluate", {"expression": "document.activeElement",
                                                "target": {"context": self.context}, "awaitPromise": False})
        self.call("input.setFiles", {"context": self.context, "files": paths,
                                     "element": {"sharedId": focused["result"]["sharedId"]}})

    def add(self, script):
        self.call("script.evaluate", {"expression": script, "target": {"context": self.context},
                                      "awaitPromise": False})

    def run(self, body, args=()):
        done = self.call("script.callFunction", {"functionDeclaration": FUNCTION % body,
                                                 "arguments": [{"type": "string", "value": json.dumps(list(args))}],
                                                 "target": {"context": self.context},
                                                 "awaitPromise": True})
        if done["type"] == "exception":
            raise PageError(done["exceptionDetails"]["text"])
        return answer(done["result"]["value"])

    def quit(self):
        try:
            self.call("session.end", {})
        finally:
            self.socket.close()
            self.process.kill()
            self.process.wait()


# WebDriver's keys, as both kinds of driver take them.
TAB, ENTER, SHIFT, ARROW_LEFT, ARROW_RIGHT = "\ue004", "\ue007", "\ue008", "\ue012", "\ue014"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def display():
    """A display for WebKitGTK, which has no headless mode: the one there is,
    or a virtual one of Xvfb's, with the step that ends it."""
    if os.environ.get("DISPLAY"):
        return []
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp"],
                            pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number

    def end():
        xvfb.kill()
        xvfb.wait()
        del os.environ["DISPLAY"]
    return [end]


def start(engine, profile):
    """Starts a headless browser of the given engine, with a new profile."""
    from selenium import webdriver
    if engine == "chromium":
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        for flag in CHROMIUM_FLAGS + ["--user-data-dir=" + profile]:
            options.add_argument(flag)
        options.binary_location = "/usr/bin/chromium"
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        # Downloads go into the profile, without a question.
        options.add_experimental_option("prefs", {"download.default_directory": profile + "/downloads",
                                                  "download.prompt_for_download": False})
        return Selenium(webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"),
                                         options=options))
    if engine == "webkit":
        undo = display()
        options = webdriver.WebKitGTKOptions()
        found = glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser")
        if not found:
            raise RuntimeError("no MiniBrowser: apt-get install webkit2gtk-driver")
        options.binary_location = found[0]
        options.add_argument("--automation")
        # Downloads go into the profile: the browser takes its downloads
        # folder from the user's folders, which the profile names.
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{profile}/downloads"\n')
        config = os.environ.get("XDG_CONFIG_HOME")
        os.environ["XDG_CONFIG_HOME"] = profile
        try:
            return Selenium(webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver",
                                                options=options), undo)
        except Exception:
            for step in undo:
                step()
            raise
        finally:
            if config is None:
                del os.environ["XDG_CONFIG_HOME"]
            else:
                os.environ["XDG_CONFIG_HOME"] = config
    if engine == "firefox":
        return Bidi(profile)
    raise ValueError(f"no engine called {engine}: {', '.join(ENGINES)}")


def wait_for_results(browser, count, timeout, while_waiting=None, selector="[data-status]"):
    """Waits until `count` results match `selector` (by default: their runs
    have ended); returns how many there are."""
    deadline = time.monotonic() + timeout
    while True:
        ended = browser.run("return document.querySelectorAll('[data-file]' + args[0]).length;", [selector])
        if ended >= count:
            return ended
        if time.monotonic() > deadline:
            raise TimeoutError(f"{ended} of {count} results ended in {timeout} s")
        if while_waiting:
            while_waiting()
        time.sleep(0.05)


def requests(driver):
    """Chromium alone: every request since the last call, the URL asked for
    and the URL of the document that asked."""
    found = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            params = message["params"]
            found.append((params["request"]["url"], params.get("documentURL", "")))
    return found



# A folder dropped on the page as a user drops one, for the engines whose
# WebDriver cannot choose a folder: the folder's files are chosen through an
# input of the script's own, then the page gets a drop event whose entries
# (duck-typed as the browser's FileSystemEntry) hold those files at their
# paths. Everything after the drop is the page's own.
DROP = """
    const [paths, folders] = args, files = document.getElementById('dropping').files;
    document.getElementById('dropping').remove();
    const made = new Map();
    function folder(path) {
        if (!made.has(path)) {
            const children = [];
            made.set(path, {isFile: false, isDirectory: true, name: path.split('/').pop(), fullPath: '/' + path,
                            children, createReader() {
                                let given = false;
                                return {readEntries(ok) { ok(given ? [] : (given = true, children)); }};
                            }});
            const up = path.split('/').slice(0, -1).join('/');
            if (up) folder(up).children.push(made.get(path));
        }
        return made.get(path);
    }
    const roots = new Set(paths.concat(folders).map((p) => p.split('/')[0]));
    folders.forEach(folder);
    paths.forEach((path, i) => folder(path.split('/').slice(0, -1).join('/')).children.push({
        isFile: true, isDirectory: false, name: path.split('/').pop(), fullPath: '/' + path,
        file(ok) { ok(files[i]); }}));
    const event = new Event('drop', {bubbles: true, cancelable: true});
    Object.defineProperty(event, 'dataTransfer', {value: {
        items: [...roots].map((root) => ({webkitGetAsEntry: () => folder(root)})), files: []}});
    document.body.dispatchEvent(event);
    return performance.now();
"""


def drop_folder(browser, top):
    """Drops the folder `top` on the page; gives the page's clock at the
    drop, in milliseconds."""
    paths, folders = [], []
    base = os.path.dirname(top)
    for where, dirs, names in os.walk(top):
        if not dirs and not names:
            folders.append(os.path.relpath(where, base))
        paths += [os.path.relpath(os.path.join(where, name), base) for name in names]
    browser.add("{ const input = document.createElement('input'); input.type = 'file'; input.multiple = true;"
                "input.id = 'dropping'; input.style = 'position: absolute; opacity: 0';"
                "document.body.append(input); }")
    browser.choose([os.path.join(base, p) for p in paths], "#dropping")
    return browser.run(DROP, [paths, folders])
