#!/usr/bin/python3
"""qmarch-midi's files read back by mido and compared, message by message and
tick by tick, with the listing qmarch makes of the same song: the example,
every song of the fuzzing seeds, a song of every kind of event (running
status, channels 0 to 15, values of 128 and more, FC mid-song and last) and
songs of high notes and of a damaged end, at an even and an odd rate, once
and looped three times: every pass at its ticks, the first marked as the
loop (a damaged song's pass is its events before the fault), and what still sounds at the end
released there. A song whose listing has no event gets no file; what was left out is said as a
count, a damaged song's file is said to be incomplete, and the status is 0
only for a song converted whole.

Usage: tests/midi_test.py QMARCH QMARCH_MIDI SONG_OR_FOLDER...   (Debian's
python3 and python3-mido)"""
import os
import subprocess
import sys
import tempfile

from songs import as_midi, count, every_kind, listing, looped, read_midi, released, sound


def songs(places, scratch):
    made = {"every kind.snd": every_kind(),
            "high notes.snd": sound("00 9F C8 40 00 9F 82 40 10 8F C8 00 00 8F 82 00 00 FC"),
            "damaged.snd": sound("00 90 3C 40 10 80 3C 40 00 F8")}
    for name, data in made.items():
        with open(os.path.join(scratch, name), "wb") as f:
            f.write(data)
    paths = [os.path.join(scratch, name) for name in made]
    for place in places:
        if os.path.isdir(place):
            paths += sorted(os.path.join(place, n) for n in os.listdir(place) if n.endswith(".snd"))
        else:
            paths.append(place)
    return paths


def main(qmarch, qmarch_midi, places):
    failed = 0
    with tempfile.TemporaryDirectory(prefix="qmarch-midi-") as scratch:
        for path in songs(places, scratch):
            name = os.path.basename(path)
            want, status = listing(qmarch, path)
            once, left, end = as_midi(want)
            for rate, division, tempo, loops in ((60, 30, 500000, 1), (25, 25, 1000000, 3)):
                messages, ticks = looped(once, end, loops)
                messages = messages + released(messages, ticks)
                run = subprocess.run([qmarch_midi, "-r", str(rate), "-l", str(loops), "-o", "-", path],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                said = run.stderr.decode()
                problems = []
                if not once and not left:
                    if run.stdout:
                        problems.append(f"{len(run.stdout)} bytes for a song without events")
                else:
                    got = read_midi(run.stdout)
                    if got != (division, tempo, messages, ticks):
                        first = next(((i, a, b) for i, (a, b) in enumerate(zip(got[2], messages)) if a != b),
                                     (len(got[2]), len(messages)))
                        problems.append(f"division and tempo {got[:2]}, end {got[3]} where {ticks} was "
                                        f"wanted, {len(got[2])} messages for {len(messages)}, first "
                                        f"difference {first}")
                if (f"{count(left * loops, 'event')} with a value of 128 or more" in said) != (left > 0):
                    problems.append(f"does not say that {left} were left out: {said!r}")
                if ("the MIDI file is incomplete" in said) != (status != 0 and bool(once or left)):
                    problems.append(f"says wrongly whether its file is incomplete: {said!r}")
                if run.returncode != (0 if status == 0 and left == 0 else 1):
                    problems.append(f"status {run.returncode}")
                what = (f"{name} at {rate} ticks a second, played {count(loops, 'time')}: "
                        f"{count(len(messages), 'message')}, {left} left out")
                print(("FAIL " + what + ": " + "; ".join(problems)) if problems else "ok   " + what)
                failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
