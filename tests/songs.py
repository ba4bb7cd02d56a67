"""Songs made for the tests, and what their MIDI files must hold, read from
the listing by the tests' own patterns: shared by the test of qmarch-midi's
files and the page's test."""
import io
import random
import re
import subprocess

import mido


def sound(events):
    return b"\x84\x00" + bytes(33) + bytes.fromhex(events)


def pressure(events, end="FC"):
    """A song of channel pressure in running status, two bytes an event
    (a line of 80 in its listing), ending in `end`."""
    return sound("00 D0 05") + b"\x00\x05" * (events - 1) + bytes.fromhex("00" + end)


def band(seconds=8):
    """A song of three parts at 60 ticks a second, each with rests, so that a
    note out of time or a part left out shows in its sound: a piano's notes
    on channel 0, a bass on 1, and a bass drum and a snare on the drums'
    channel 9."""
    timed = [(0, [0xC0, 0]), (0, [0xC1, 33])]
    for beat in range(seconds * 2):
        at = beat * 30
        timed += [(at, [0x99, 36 if beat % 2 == 0 else 38, 100]), (at + 5, [0x89, 36 if beat % 2 == 0 else 38, 0]),
                  (at, [0x90, (60, 64, 67, 72)[beat % 4], 90]), (at + 15, [0x80, (60, 64, 67, 72)[beat % 4], 0])]
        if beat % 2 == 0:
            timed += [(at, [0x91, (36, 41, 43, 36)[beat // 2 % 4], 100]), (at + 24, [0x81, (36, 41, 43, 36)[beat // 2 % 4], 0])]
    timed.sort(key=lambda t: t[0])
    events, now = [], 0
    for at, event in timed:
        events += [at - now] + event
        now = at
    return sound(bytes(events + [0, 0xFC]).hex())


def big_song(size):
    """A valid song of about `size` bytes: blocks of random events of every
    kind, each block starting with a status byte, then the end."""
    draw = random.Random(18)
    block = bytearray()
    while len(block) < 1 << 16:
        command = draw.choice([0x80, 0x90, 0x90, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0])
        block += bytes([draw.randrange(8), command | draw.randrange(16)])
        block += bytes(draw.randrange(128) for _ in range(1 if command in (0xC0, 0xD0) else 2))
    events = bytes(block) * (size // len(block))
    return b"\x84\x00" + bytes(33) + events + b"\x00\xfc"


def every_kind():
    """A song of every kind of event on each of the 16 channels, running status
    among them; then events with values of 128 and above, which no MIDI file
    holds; an FC in the middle and one at the end."""
    events = []
    for c in range(16):
        events += [0, 0xC0 | c, c * 8, 1, 0xB0 | c, 7, 100 - c, 0, 10, c * 8,
                   2, 0x90 | c, 40 + c, 90, 0, 0xE0 | c, 0x10, 0x50, 3, 0xA0 | c, 40 + c, 50,
                   1, 0xD0 | c, 60, 4, 0x80 | c, 40 + c, 0]
    events += [5, 0xFC]
    # A note, a velocity, a control value, a program, a pitch wheel's high
    # byte, a channel pressure and a key pressure of 128 or more.
    events += [1, 0x91, 0xC8, 0x40, 1, 0x91, 0x30, 0x90, 1, 0xB2, 0x07, 0x81, 1, 0xC3, 0x85,
               1, 0xE4, 0x00, 0x80, 1, 0xD5, 0x90, 2, 0xA6, 0x30, 0x88]
    events += [3, 0x92, 0x30, 0x40, 6, 0x30, 0x00, 0, 0xFC]
    return sound(bytes(events).hex())


# Each row of the listing as the MIDI message it is, by mido's names: its
# pattern, then the message from its numbers.
ROWS = [
    (r"8x: Note Off    Stop note (\d+) with (\d+) velocity on channel (\d+)",
     lambda n, v, c: ("note_off", c, n, v)),
    (r"9x: Note On     Play note (\d+) with velocity (\d+) on channel (\d+)",
     lambda n, v, c: ("note_on", c, n, v)),
    (r"9x: Note On     Stop note \(0 velocity\) (\d+) on channel (\d+)", lambda n, c: ("note_on", c, n, 0)),
    (r"Ax: Pressure    After-touch key pressure for pitch (\d+) to (\d+) on channel (\d+)",
     lambda n, v, c: ("polytouch", c, n, v)),
    (r"Bx: Control     Set control (\d+) to (\d+) on channel (\d+)", lambda n, v, c: ("control_change", c, n, v)),
    (r"Cx: Program     Set program to (\d+) on channel (\d+)", lambda p, c: ("program_change", c, p)),
    (r"Dx: Pressure    After-touch channel pressure to (\d+) on channel (\d+)", lambda v, c: ("aftertouch", c, v)),
    (r"Ex: Pitch       Set pitch wheel to (\d+) on channel (\d+)", lambda v, c: ("pitchwheel", c, v - 8192)),
    (r"FC: End Sequence", lambda: ("marker", "FC: End Sequence")),
]


def as_midi(listing_bytes):
    """The messages a MIDI file of the listing holds, each with its tick; how
    many events it cannot hold (a value of 128 or more); the last tick."""
    messages, left, tick = [], 0, 0
    for line in listing_bytes.decode().splitlines():
        match = re.fullmatch(r"Delta time: (\d+)    (.*)", line)
        if not match:
            continue
        tick += int(match.group(1))
        for pattern, message in ROWS:
            row = re.fullmatch(pattern, match.group(2))
            if row:
                numbers = [int(n) for n in row.groups()]
                break
        else:
            raise ValueError("a line of no known kind: " + line)
        largest = 16383 if pattern.startswith("Ex") else 127   # the pitch wheel's value takes two bytes
        if any(n > largest for n in numbers[:-1]):
            left += 1
        else:
            messages.append((tick, message(*numbers)))
    return messages, left, tick


def released(messages, end):
    """What a MIDI file ends with where its messages leave something
    sounding: each sustain pedal held down lifted, then each note still on let
    go, at the end's tick, channel by channel and key by key."""
    notes, pedals = set(), set()
    for _, (kind, *numbers) in messages:
        if kind in ("note_on", "note_off"):
            channel, note, velocity = numbers
            (notes.add if kind == "note_on" and velocity else notes.discard)((channel, note))
        elif kind == "control_change" and numbers[1] == 64:
            (pedals.add if numbers[2] >= 64 else pedals.discard)(numbers[0])
        elif kind == "control_change" and numbers[1] in (120, 123):
            notes = {n for n in notes if n[0] != numbers[0]}
    return ([(end, ("control_change", c, 64, 0)) for c in sorted(pedals)] +
            [(end, ("note_off", c, n, 64)) for c, n in sorted(notes)])


def looped(messages, end, loops):
    """A song's messages played `loops` times: each pass after the first
    timed from the end of the one before, the first marked as the loop; and
    the end of them all."""
    if loops == 1:
        return messages, end
    passes = [(0, ("marker", "loopStart"))] + messages + [(end, ("marker", "loopEnd"))]
    for k in range(1, loops):
        passes += [(tick + k * end, message) for tick, message in messages]
    return passes, loops * end


def read_midi(data):
    """A MIDI file's division, tempo, messages with their ticks, and the tick
    of its end, read by mido."""
    song = mido.MidiFile(file=io.BytesIO(data))
    if song.type != 0 or len(song.tracks) != 1:
        raise ValueError(f"type {song.type} with {len(song.tracks)} tracks")
    messages, tempo, end, tick = [], None, None, 0
    fields = {"note_off": ("note", "velocity"), "note_on": ("note", "velocity"), "polytouch": ("note", "value"),
              "control_change": ("control", "value"), "program_change": ("program",), "aftertouch": ("value",),
              "pitchwheel": ("pitch",)}
    for message in song.tracks[0]:
        tick += message.time
        if message.type == "set_tempo" and tick == 0 and not messages:
            tempo = message.tempo
        elif message.type == "marker":
            messages.append((tick, ("marker", message.text)))
        elif message.type == "end_of_track":
            end = tick
        else:
            messages.append((tick, (message.type, message.channel,
                                    *(getattr(message, f) for f in fields[message.type]))))
    return song.ticks_per_beat, tempo, messages, end


def listing(native, path):
    run = subprocess.run([native, path], stdout=subprocess.PIPE)
    return run.stdout, run.returncode


def count(n, thing):
    return f"{n} {thing}{'' if n == 1 else 's'}"
