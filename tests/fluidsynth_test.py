#!/usr/bin/python3
"""The README's way to hear a song: qmarch-midi's MIDI file of the example,
at 6 ticks a second (14.67 s), rendered to WAV by Debian's fluidsynth with a
General MIDI SoundFont. The WAV must be 44.1 kHz, 16-bit stereo, and last the
song and the release of its last notes: at least 88/6 s, at most 4 s more. A
wrong tempo or a lost end would be seconds off. Skipped, saying why, where
fluidsynth or a SoundFont is missing.

Usage: tests/fluidsynth_test.py SKIPPED_FILE QMARCH_MIDI EXAMPLES_DIR"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import wave

SONG_SECONDS = 88 / 6
RELEASE_SECONDS = 4


def main(skipped, qmarch_midi, examples):
    soundfonts = sorted(glob.glob("/usr/share/sounds/sf2/*.sf[23]"))
    why = ("no fluidsynth (apt-get install fluidsynth)" if not shutil.which("fluidsynth") else
           "no SoundFont in /usr/share/sounds/sf2 (apt-get install timgm6mb-soundfont)" if not soundfonts else "")
    if why:
        with open(skipped, "a") as f:
            f.write(f"fluidsynth_renders_the_example: {why}\n")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        song, sound = os.path.join(scratch, "tune.mid"), os.path.join(scratch, "tune.wav")
        subprocess.run([qmarch_midi, "-r", "6", "-o", song, os.path.join(examples, "tune.snd")], check=True)
        subprocess.run(["fluidsynth", "-ni", "-F", sound, "-r", "44100", soundfonts[0], song], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(sound) as w:
            form = (w.getframerate(), w.getsampwidth() * 8, w.getnchannels())
            seconds = w.getnframes() / w.getframerate()
    ok = form == (44100, 16, 2) and SONG_SECONDS <= seconds <= SONG_SECONDS + RELEASE_SECONDS
    print(f"{'ok  ' if ok else 'FAIL'} {os.path.basename(soundfonts[0])}: {form[0]} Hz, {form[1]}-bit, "
          f"{form[2]} channels, {seconds:.2f} s for a song of {SONG_SECONDS:.2f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
