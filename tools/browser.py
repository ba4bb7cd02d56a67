"""Drives qmarch.html in Debian's headless Chromium, offline, for the page's
tests and its benchmark. Needs Debian's chromium, chromium-driver and
python3-selenium, and runs under Debian's own /usr/bin/python3."""
import base64
import json
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    # Offline: every connection goes to a proxy that is not there.
    "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
]


def start(profile):
    options = webdriver.ChromeOptions()
    for flag in FLAGS + ["--user-data-dir=" + profile]:
        options.add_argument(flag)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"),
                            options=options)


def open_page(driver, page):
    driver.get("file://" + page)


def choose(driver, paths):
    """Chooses files through the page's file input, as a user would."""
    driver.find_element(By.CSS_SELECTOR, "input[type=file][multiple]").send_keys("\n".join(paths))


def wait_for_results(driver, count, timeout, while_waiting=None, selector="[data-status]"):
    """Waits until `count` results match `selector` (by default: their runs
    have ended); returns them, in order."""
    deadline = time.monotonic() + timeout
    while True:
        ended = driver.find_elements(By.CSS_SELECTOR, "[data-file]" + selector)
        if len(ended) >= count:
            return ended
        if time.monotonic() > deadline:
            raise TimeoutError(f"{len(ended)} of {count} results ended in {timeout} s")
        if while_waiting:
            while_waiting()
        time.sleep(0.05)


def saved_bytes(driver, result):
    """The bytes behind a result's a[download], fetched by the page itself."""
    script = """
        const done = arguments[arguments.length - 1];
        fetch(arguments[0].querySelector('a[download]').href)
            .then((r) => r.arrayBuffer())
            .then((b) => {
                const bytes = new Uint8Array(b);
                let text = '';
                for (let i = 0; i < bytes.length; i += 8192)
                    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
                done(btoa(text));
            });
    """
    driver.set_script_timeout(120)
    return base64.b64decode(driver.execute_async_script(script, result))


def saved_digest(driver, result):
    """The size and SHA-256 of the bytes behind a result's a[download]."""
    script = """
        const done = arguments[arguments.length - 1];
        fetch(arguments[0].querySelector('a[download]').href)
            .then((r) => r.arrayBuffer())
            .then((b) => crypto.subtle.digest('SHA-256', b).then((d) => done([b.byteLength,
                Array.from(new Uint8Array(d), (x) => x.toString(16).padStart(2, '0')).join('')])));
    """
    driver.set_script_timeout(600)
    return driver.execute_async_script(script, result)


def requests(driver):
    """Every request since the last call: the URL asked for, and the URL of
    the document that asked."""
    found = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            params = message["params"]
            found.append((params["request"]["url"], params.get("documentURL", "")))
    return found
