"""What a test of the page found: a line for each check, "ok" or "FAIL" with
why, and the count of each at the end."""
counts = {"passed": 0, "failed": 0}


def check(ok, what, why=""):
    if ok:
        counts["passed"] += 1
        print("ok   " + what)
    else:
        counts["failed"] += 1
        print("FAIL " + what + (": " + why if why else ""))


def summary(engine):
    """Prints the counts; gives the test's exit status."""
    print(f"{engine}: {counts['passed']} passed, {counts['failed']} failed")
    return 1 if counts["failed"] else 0
