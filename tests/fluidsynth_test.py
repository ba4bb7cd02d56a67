#!/usr/bin/python3
"""The README's way to hear a song: qmarch-midi's MIDI file of a song, at 6
ticks a second, rendered to WAV by Debian's fluidsynth with a General MIDI
SoundFont. The WAV must be 44.1 kHz, 16-bit stereo, and last the song and
the release of its last notes: at least the song, at most 4 s more. A wrong
tempo or a lost end would be seconds off. The songs: the example (14.67 s);
the example cut short in the middle of its notes; a song whose notes are
still on at its end, one held by the sustain pedal. fluidsynth renders a
note that is never released for ever, about 50 MB a second: each render has
a time limit and a cap on its file's size. Skipped, saying why, where
fluidsynth or a SoundFont is missing.

Usage: tests/fluidsynth_test.py SKIPPED_FILE QMARCH QMARCH_MIDI EXAMPLES_DIR"""
import glob
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import wave

RELEASE_SECONDS = 4
RENDER_SECONDS = 60
RENDER_MAX_BYTES = 100 << 20   # fluidsynth itself sizes a buffer of 64 MiB


def songs(examples):
    """Each song's name, bytes and seconds at 6 ticks a second."""
    with open(os.path.join(examples, "tune.snd"), "rb") as f:
        tune = f.read()
    return [("tune", tune, 88 / 6),
            ("tune cut short", tune[:35 + (len(tune) - 35) // 2], None),
            ("held", b"\x84\x00" + bytes(33) + bytes.fromhex("00 90 3C 40 00 B0 40 7F 00 91 40 40 3C FC"), 60 / 6)]


def capped():
    resource.setrlimit(resource.RLIMIT_FSIZE, (RENDER_MAX_BYTES, RENDER_MAX_BYTES))


def render(qmarch_midi, soundfont, scratch, data):
    """The WAV's form and seconds, and the song's seconds by its MIDI file."""
    song, midi, sound = (os.path.join(scratch, name) for name in ("song.snd", "song.mid", "song.wav"))
    with open(song, "wb") as f:
        f.write(data)
    subprocess.run([qmarch_midi, "-f", "-r", "6", "-o", midi, song], stderr=subprocess.DEVNULL)
    subprocess.run(["fluidsynth", "-ni", "-F", sound, "-r", "44100", soundfont, midi], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RENDER_SECONDS,
                   preexec_fn=capped)
    with wave.open(sound) as w:
        return (w.getframerate(), w.getsampwidth() * 8, w.getnchannels()), w.getnframes() / w.getframerate()


def last_tick(qmarch, data, scratch):
    """The tick of a song's last event, by its listing."""
    path = os.path.join(scratch, "cut.snd")
    with open(path, "wb") as f:
        f.write(data)
    listing = subprocess.run([qmarch, path], stdout=subprocess.PIPE).stdout.decode()
    return sum(int(line.split()[2]) for line in listing.splitlines() if line.startswith("Delta time: "))


def main(skipped, qmarch, qmarch_midi, examples):
    soundfonts = sorted(glob.glob("/usr/share/sounds/sf2/*.sf[23]"))
    why = ("no fluidsynth (apt-get install fluidsynth)" if not shutil.which("fluidsynth") else
           "no SoundFont in /usr/share/sounds/sf2 (apt-get install timgm6mb-soundfont)" if not soundfonts else "")
    if why:
        with open(skipped, "a") as f:
            f.write(f"fluidsynth_renders_songs_to_their_end: {why}\n")
        return 77
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for name, data, song_seconds in songs(examples):
            song_seconds = song_seconds or last_tick(qmarch, data, scratch) / 6
            try:
                form, seconds = render(qmarch_midi, soundfonts[0], scratch, data)
                said = f"{form[0]} Hz, {form[1]}-bit, {form[2]} channels, {seconds:.2f} s"
                ok = form == (44100, 16, 2) and song_seconds <= seconds <= song_seconds + RELEASE_SECONDS
            except (subprocess.SubprocessError, OSError) as e:
                said, ok = f"no end: {e}", False
            print(f"{'ok  ' if ok else 'FAIL'} {name} with {os.path.basename(soundfonts[0])}: {said} "
                  f"for a song of {song_seconds:.2f} s")
            failed += not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
