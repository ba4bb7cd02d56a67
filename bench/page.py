#!/usr/bin/python3
"""Times qmarch.html listing the 32 MB song in headless Chromium against the
native program writing the same listing into a file, interleaved: every round
runs each once, and only medians are compared. The page's time runs from
choosing the file to the end of its run (the result's data-status); the time
until its picture is drawn is shown beside it.

Usage: page.py ROUNDS QMARCH PAGE SONG   (run in bench/out; Debian's python3,
with chromium, chromium-driver and python3-selenium)"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import browser  # noqa: E402

GOAL = 5


def native(qmarch, song):
    if os.path.exists("listing.tmp"):
        os.remove("listing.tmp")
    start = time.perf_counter()
    with open("listing.tmp", "wb") as out:
        subprocess.run([qmarch, song], stdout=out, check=True)
    took = time.perf_counter() - start
    os.remove("listing.tmp")
    return took


def page(chromium, path, song):
    """The time to the song's status, to its picture, and the slowest answer
    the page gave a script's call while it listed."""
    chromium.open(path)   # a fresh page each round
    slowest = 0.0

    def answer():
        nonlocal slowest
        asked = time.perf_counter()
        chromium.run("return document.title;")
        slowest = max(slowest, time.perf_counter() - asked)

    start = time.perf_counter()
    chromium.choose([song])
    browser.wait_for_results(chromium, 1, 600, answer)
    listed = time.perf_counter() - start
    browser.wait_for_results(chromium, 1, 600, selector="[data-status][data-picture]")
    return listed, time.perf_counter() - start, slowest


def main():
    rounds, qmarch, path, song = int(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3]), \
        os.path.abspath(sys.argv[4])
    chromium = browser.start("chromium", tempfile.mkdtemp(prefix="qmarch-bench-"))
    times = {"native": [], "page": [], "picture": [], "answer": []}
    try:
        for turn in range(rounds):
            runs = [lambda: times["native"].append(native(qmarch, song)),
                    lambda: [times[k].append(t) for k, t in zip(("page", "picture", "answer"),
                                                                  page(chromium, path, song))]]
            for run in runs[turn % 2:] + runs[:turn % 2]:
                run()
    finally:
        chromium.quit()
    got = {k: statistics.median(v) for k, v in times.items()}
    ratio = got["page"] / got["native"]
    print(f"{'the page in headless Chromium vs qmarch into a file':<58} {ratio:>7.1f}x   "
          f"goal <= {GOAL}x    {'MET' if ratio <= GOAL else 'NOT MET'}")
    print(f"  medians of {rounds} rounds: qmarch {got['native']:.2f} s, the page {got['page']:.2f} s,"
          f" its picture drawn at {got['picture']:.2f} s; the slowest answer to a script while it"
          f" listed {got['answer']:.2f} s", flush=True)


if __name__ == "__main__":
    main()
