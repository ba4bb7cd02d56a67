"""What the page's tests take from pytest's command line: the engines to try
(each test runs once in each, the browser started once per engine), the page
and the native programs to compare it with; and `checks`, which gathers every
check of a test and fails it at the end with each that failed, so that a
failure early in a scenario hides nothing after it."""
import os

import pytest

ENGINES = ("chromium", "firefox", "webkit")


def pytest_addoption(parser):
    parser.addoption("--engine", action="append", choices=ENGINES,
                     help="an engine to try the page in (again for more; default: all three)")
    parser.addoption("--page", help="qmarch.html, as the web preset builds it")
    parser.addoption("--qmarch", help="the native qmarch, whose bytes the page's must be")
    parser.addoption("--qmarch-midi", help="the native qmarch-midi, likewise")


def pytest_generate_tests(metafunc):
    if "engine" in metafunc.fixturenames:
        engines = metafunc.config.getoption("engine") or list(ENGINES)
        metafunc.parametrize("engine", engines, scope="module")


@pytest.fixture(scope="session")
def programs(request):
    """The page and the native programs, as full paths."""
    paths = [request.config.getoption(name) for name in ("page", "qmarch", "qmarch_midi")]
    if not all(paths):
        pytest.exit("the page's tests need --page, --qmarch and --qmarch-midi", returncode=2)
    return [os.path.abspath(path) for path in paths]


class Checks:
    """Each check of a test, said as it is made; the test fails at its end
    if any did."""

    def __init__(self):
        self.failed = []

    def __call__(self, ok, what, why=""):
        print(("ok   " if ok else "FAIL ") + what + ("" if ok or not why else ": " + why))
        if not ok:
            self.failed.append(what + (": " + why if why else ""))
        return ok


@pytest.fixture
def checks():
    return Checks()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    outcome = yield
    found = item.funcargs.get("checks")
    if isinstance(found, Checks) and found.failed and outcome.excinfo is None:
        raise AssertionError(f"{len(found.failed)} checks failed:\n" + "\n".join(found.failed))
