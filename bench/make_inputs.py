#!/usr/bin/python3
"""Builds the benchmark inputs, deterministically and offline, from the MIDI
songs that Debian's openttd-openmsx package ships:

  big.snd    about 32 MB of events, the songs over and over, one FC at the end
  huge.snd   big.snd's events ten times over, about 320 MB
  big.mid    the same events as a type-0 standard MIDI file
  medium.snd the first 1 MB or so of big.snd's events
  small.snd  one short song of about 1 KB
  batch/     40 songs of 10 to 60 KB each
  folder/game/ a game's folder: 1,000 songs of 1 to 30 KB and 200 other
             files (pictures, texts) in ten folders

Each song keeps its channel messages as they come, with running status, and
its delta times scaled to about 48 ticks a beat and cut to one byte.
"""
import os
import shutil
import sys

import mido

SONGS = "/usr/share/games/openttd/baseset/openmsx"
HEADER = bytes([0x84, 0x00]) + bytes(33)
BIG_SIZE = 32 * 1000 * 1000


def song_events(path):
    """The channel events of one song as (delta, status, operands)."""
    midi = mido.MidiFile(path)
    scale = 48 / midi.ticks_per_beat
    events, carried = [], 0.0
    for message in mido.merge_tracks(midi.tracks):
        carried += message.time * scale
        if message.is_meta or message.type in ("sysex", "songpos", "clock"):
            continue
        raw = message.bytes()
        if raw[0] < 0x80 or raw[0] >= 0xF0:
            continue
        delta = min(255, int(carried))
        carried -= delta if delta < 255 else carried
        events.append((delta, raw[0], bytes(raw[1:])))
    return events


def stream(events, vlq):
    """Event bytes with running status; delta times as one byte or as MIDI
    variable-length numbers."""
    out, status = bytearray(), None
    for delta, byte, operands in events:
        if vlq and delta >= 0x80:
            out += bytes([0x80 | delta >> 7, delta & 0x7F])
        else:
            out.append(delta)
        if byte != status:
            out.append(byte)
            status = byte
        out += operands
    return bytes(out)


def snd(events):
    return HEADER + stream(events, False) + bytes([0, 0xFC])


def mid(events):
    track = stream(events, True) + bytes([0, 0xFF, 0x2F, 0])
    head = b"MThd" + (6).to_bytes(4, "big") + bytes([0, 0, 0, 1, 0, 48])
    return head + b"MTrk" + len(track).to_bytes(4, "big") + track


def of_size(song, want):
    """The song's events over and over, cut to about `want` bytes of
    events."""
    events = []
    while len(stream(events, False)) < want:
        events += song
    cut = len(events)
    while len(stream(events[:cut], False)) > want:
        cut -= max(1, cut // 50)
    return events[:cut]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(outdir):
    names = sorted(n for n in os.listdir(SONGS) if n.endswith(".mid"))
    songs = [song_events(os.path.join(SONGS, n)) for n in names]
    songs = [s for s in songs if s]

    big, size, turn = [], 0, 0
    while size < BIG_SIZE:
        song = songs[turn % len(songs)]
        big += song
        size += len(stream(song, False))
        turn += 1
    write(os.path.join(outdir, "big.snd"), snd(big))
    write(os.path.join(outdir, "huge.snd"), HEADER + stream(big, False) * 10 + bytes([0, 0xFC]))
    write(os.path.join(outdir, "big.mid"), mid(big))
    write(os.path.join(outdir, "medium.snd"), snd(big[: len(big) // 32]))

    small = songs[0][:300]
    while len(snd(small)) > 1024:
        small = small[:-10]
    write(os.path.join(outdir, "small.snd"), snd(small))

    batch = os.path.join(outdir, "batch")
    os.makedirs(batch, exist_ok=True)
    for i in range(40):
        want = 10_000 + (i * 50_000) // 39  # 10 KB up to 60 KB
        write(os.path.join(batch, f"song{i:02}.snd"), snd(of_size(songs[i % len(songs)], want)))

    game = os.path.join(outdir, "folder", "game")
    shutil.rmtree(game, ignore_errors=True)
    for i in range(1000):
        disk = os.path.join(game, f"disk{i // 100 + 1}")
        os.makedirs(disk, exist_ok=True)
        want = 1_000 + (i * 7919 % 1000) * 29  # 1 KB up to 30 KB, sizes mixed
        write(os.path.join(disk, f"sound.{i % 100:03}"), snd(of_size(songs[i % len(songs)], want)))
        # What else a game's folder holds: pictures and texts, none of them
        # starting as a song does.
        if i % 10 == 0:
            picture = bytes((i * 31 + k * 17) % 251 for k in range(500 + i * 37 % 20_000))
            write(os.path.join(disk, f"pic.{i % 100:03}"), b"PIC" + picture)
        elif i % 10 == 5:
            write(os.path.join(disk, f"text.{i % 100:03}"), b"Text of the game. " * (i % 50 + 1))


if __name__ == "__main__":
    os.makedirs(sys.argv[1], exist_ok=True)
    main(sys.argv[1])
