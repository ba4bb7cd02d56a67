#!/usr/bin/python3
"""Checks that the page's own entries (qmarch-page, the page's module built
natively) say of each file what the two programs say of it: the listing's
start, size, last line and status as qmarch writes them, and the whole
listing as it is made a part at a time; the MIDI file
and what is said of it, as qmarch-midi writes them; the summary's
verdict, counts, ticks and fault offset; where a damaged song breaks, as
qmarch-midi names it, and the bytes around it as the file holds them; the
notes and programs the drawer gets, as many as the listing has. Each file is
given, or every file of each folder given; with --random N, N songs made
here as well (random events, some of them cut or damaged), in a scratch
folder.

Usage: agree.py QMARCH QMARCH_MIDI QMARCH_PAGE [--random N] FILE|FOLDER...
Prints each disagreement, with the file and what each side said, and fails
if there is any."""
import os
import random
import re
import subprocess
import sys
import tempfile

SHOWN_BYTES = 1 << 16          # of the listing, which the page shows
DELTA = re.compile(rb"^Delta time: (\d+) +(..):", re.M)
PLAY = re.compile(rb"Play note \d+ with velocity \d+ on channel (\d+)$", re.M)
OFFSET = re.compile(rb" at offset (\d+):")


def run(*args):
    done = subprocess.run(args, capture_output=True, timeout=60)
    if done.returncode < 0 or done.returncode > 2:
        raise AssertionError(f"{' '.join(args)}: ended by signal or status {done.returncode}: {done.stderr[-500:]!r}")
    return done


def last_line(text):
    lines = text.split(b"\n")
    return lines[-2] + b"\n" if text.endswith(b"\n") else lines[-1]


def disagreements(programs, path):
    """What the page's entries say of the file that the programs do not."""
    qmarch, qmarch_midi, page = programs
    listed = run(qmarch, path)
    listing, status = listed.stdout, listed.returncode
    made = run(qmarch_midi, "-o", os.devnull, path)
    offsets = OFFSET.findall(made.stderr)
    fault_offset = int(offsets[0]) if offsets else 0
    deltas = DELTA.findall(listing)
    error = last_line(listing) if status != 0 else b""
    found = []

    def check(what, said, expected):
        if said != expected:
            found.append(f"{path}: {what}: the page's entry says {said!r}, the programs {expected!r}")

    # The listing's start, size, status and last line.
    shown = run(page, "song-listing", path).stdout
    end = shown.rfind(b"\0")
    trailer, _, last = shown[end + 1:].partition(b"\n")
    check("listing's start", shown[:end], listing[:SHOWN_BYTES])
    status_said, size_said, *midi_most_said = trailer.decode().split(" ")
    check("listing's status and size", f"{status_said} {size_said}", f"{status} {len(listing)}")
    check("listing's last line", last, last_line(listing))

    # The summary: how the song ended, its events, notes, channels, ticks,
    # the offset of its fault, and the most its listing and MIDI file take.
    summary = run(page, "song-summary", path).stdout.split(b"\n", 1)
    ended, events, notes, channels, ticks, _, offset, listing_most, midi_most = (int(n) for n in summary[0].split())
    not_a_song = status != 0 and not deltas and error == b"Error: Unrecognized file format\n"
    check("verdict", ended, 0 if status == 0 else 2 if not_a_song else 1)
    check("listing's most for the MIDI file", midi_most_said, [str(midi_most)])
    check("events", events, len(deltas))
    check("ticks", ticks, sum(int(d) for d, _ in deltas))
    check("notes", notes, len(PLAY.findall(listing)))
    check("channels", channels, sum({1 << int(c) for c in PLAY.findall(listing)}))
    if ended == 1:
        check("fault offset", offset, fault_offset)
        check("summary's last line", summary[1], error)

    # Where a damaged song breaks, and the bytes around it.
    fault = run(page, "song-fault", path).stdout.decode().split("\n")
    if ended == 1:
        with open(path, "rb") as f:
            data = f.read()
        at = int(fault[0].split()[1])
        first, *shown_bytes = fault[1].split()[1:]
        starts = [int(n) for n in fault[2].split()[1:]]
        check("fault's offset", at, fault_offset)
        check("first byte shown", int(first), max(0, at - 32))
        check("bytes around the fault", bytes.fromhex("".join(shown_bytes)), data[int(first):int(first) + 65])
        check("events' starts shown", all(int(first) <= s <= at for s in starts) and starts == sorted(starts), True)
    else:
        check("a fault where there is none", fault, [""])

    # The listing made a part at a time, each part going on where the last stopped.
    parts = run(page, "song-listing-parts", path)
    check("listing made in parts", parts.stdout, listing)
    check("listing made in parts: status", parts.returncode, status)

    # The MIDI file, and what is said of it, as qmarch-midi writes them.
    midi = run(page, "song-midi", path)
    to_stdout = run(qmarch_midi, "-o", "-", path)
    check("MIDI file", midi.stdout, to_stdout.stdout)
    check("what is said of the MIDI file", midi.stderr, to_stdout.stderr)
    check("MIDI file's status", midi.returncode, to_stdout.returncode)
    check("listing within the most the summary gives", len(listing) <= listing_most, True)
    check("MIDI file within the most the summary gives", len(to_stdout.stdout) <= midi_most, True)

    # The drawer's notes and programs, with the ticks between them.
    records = run(page, "song-events", path)
    kinds = [r[1] & 0xF0 for r in zip(*[iter(records.stdout)] * 4)]
    check("notes and programs drawn", sum(k in (0x80, 0x90, 0xC0) for k in kinds),
          sum(kind in (b"8x", b"9x", b"Cx") for _, kind in deltas))
    check("ticks drawn", sum(records.stdout[0::4]), ticks)
    check("drawer's status", records.returncode, 0 if status == 0 else 1)
    return found


def random_songs(folder, count):
    """Songs of random events of every command, running status among them,
    long enough for the listing to pass the part shown or not; a third end
    properly, a third are cut short, a third meet an unknown status byte."""
    draw = random.Random(44)
    paths = []
    for n in range(count):
        events, status = bytearray(), None
        for _ in range(draw.choice([3, 30, 3000])):
            events.append(draw.randrange(256))
            # Operands of 128 and more, which no MIDI file holds, only after
            # a status byte: in running status they would be one.
            high = status is None or draw.random() < 0.7
            if high:
                status = draw.choice([0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0]) | draw.randrange(16)
                events.append(status)
            events += bytes(draw.choice([128, 255]) if high and draw.random() < 0.05 else draw.randrange(128)
                            for _ in range(1 if (status & 0xE0) == 0xC0 else 2))
        song = b"\x84\x00" + bytes(33) + bytes(events)
        if n % 3 == 0:
            song += b"\x00\xfc"
        elif n % 3 == 1:
            song = song[:draw.randrange(len(song))]
        else:
            at = draw.randrange(35, len(song))
            song = song[:at] + b"\x00\xf8" + song[at:]
        path = os.path.join(folder, f"random{n:03}.snd")
        with open(path, "wb") as f:
            f.write(song)
        paths.append(path)
    return paths


def main():
    programs, args = sys.argv[1:4], sys.argv[4:]
    paths = []
    with tempfile.TemporaryDirectory() as scratch:
        if args[:1] == ["--random"]:
            paths += random_songs(scratch, int(args[1]))
            args = args[2:]
        for arg in args:
            paths += sorted(os.path.join(arg, n) for n in os.listdir(arg)) if os.path.isdir(arg) else [arg]
        found = [line for path in paths if os.path.isfile(path) for line in disagreements(programs, path)]
    for line in found[:50]:
        print(line)
    print(f"{len(paths)} files: {len(found)} disagreements between the page's entries and the programs")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
