#!/usr/bin/python3
"""Runs two builds of qmarch and qmarch-midi on the same songs and says where
they differ: the fuzzing seeds and, after a run of fuzz/run.sh, the corpus
the fuzzer found, then random event streams (mostly valid
events, with a damaged byte now and then, of every length up to a few
buffers), each listed by qmarch and written by qmarch-midi into standard
output and into a file. Every byte of output, error output and the status
must agree; a difference is told by the song and the first differing offset.

Usage: bench/compare.py OLD_DIR NEW_DIR [COUNT [SEED]]
(each DIR holds a qmarch and a qmarch-midi; COUNT random songs, 600 unless
given)"""
import glob
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "..", "fuzz", "seeds")
HEADER = bytes([0x84, 0x00]) + bytes(33)


def random_song(rng):
    """Events of every kind with running status now and then, of up to about
    three of the reader's 64 KiB buffers, ending in FC mostly."""
    out = bytearray(HEADER)
    size = rng.choice([0, 1, 2, 3, 5, 40, 500, 70000, 140000, 200000])
    while len(out) - len(HEADER) < size:
        out.append(rng.randrange(256) if rng.random() < 0.1 else rng.randrange(16))
        status = rng.choice([0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0]) | rng.randrange(16)
        if rng.random() < 0.7:
            out.append(status)
        one = status & 0xE0 == 0xC0
        for _ in range(1 if one else 2):
            out.append(rng.randrange(256) if rng.random() < 0.02 else rng.randrange(128))
        if rng.random() < 0.0005:
            out.append(rng.choice([0xF0, 0xF8, 0xFC, 0xFF]))
    if rng.random() < 0.9:
        out += bytes([0, 0xFC])
    if rng.random() < 0.2:
        del out[len(out) - rng.randrange(1, 4):]
    return bytes(out)


def runs(folder, song, scratch):
    """What each program gives for the song."""
    qmarch, midi = os.path.join(folder, "qmarch"), os.path.join(folder, "qmarch-midi")
    results = []
    for args in ([qmarch, song], [midi, "-o", "-", song], [midi, "-r", "25", "-o", "-", song]):
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=scratch)
        results.append((done.stdout, done.stderr, done.returncode))
    target = os.path.join(scratch, "out.mid")
    done = subprocess.run([midi, "-f", "-o", target, song], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=scratch)
    written = open(target, "rb").read() if os.path.exists(target) else None
    if written is not None:
        os.remove(target)
    results.append((written, done.stderr, done.returncode))
    return results


def first_difference(a, b):
    if a is None or b is None:
        return "one wrote no file"
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return f"{len(a)} and {len(b)} bytes, first differing at offset {at}"


def main(old, new, count=600, seed=1):
    rng = random.Random(seed)
    songs = [os.path.join(SEEDS, name) for name in sorted(os.listdir(SEEDS))]
    songs += sorted(glob.glob(os.path.join(SEEDS, "..", "out", "*", "default", "queue", "id*")))
    differ = 0
    with tempfile.TemporaryDirectory() as scratch:
        for n in range(count):
            path = os.path.join(scratch, f"random{n}.snd")
            with open(path, "wb") as f:
                f.write(random_song(rng))
            songs.append(path)
        for song in songs:
            for kind, a, b in zip(("listing", "MIDI to standard output", "MIDI at 25",
                                   "MIDI into a file"), runs(old, song, scratch), runs(new, song, scratch)):
                if a != b:
                    differ += 1
                    what = [part for part, x, y in zip(("output", "error output", "status"), a, b) if x != y]
                    print(f"{os.path.basename(song)}: {kind}: {', '.join(what)} differ "
                          f"({first_difference(a[0], b[0]) if a[0] != b[0] else a[1:] + b[1:]})")
    print(f"{len(songs)} songs ({count} random, the rest the seeds and the fuzzer's), 4 runs each: {differ} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), *(int(arg) for arg in sys.argv[3:5])))
