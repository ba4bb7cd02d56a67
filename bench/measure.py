#!/usr/bin/python3
"""Times qmarch against builds of the same source with fixed write sizes, and
against its peers, qmarch-midi against qmarch and cat, and qmarch-midi
--loops=2 against --loops=1, all interleaved:
every round runs each contender once, in an order that turns from round to
round, and only medians are compared. The machine is shared and noisy, so one
run of one case tells nothing.

Usage: measure.py ROUNDS QMARCH QMARCH_MIDI NAME=FIXED_BUILD... (run in bench/out)
"""
import os
import statistics
import subprocess
import sys
import time

GOAL = 1.2  # each row: qmarch within this of the fastest fixed write size

# Where the listing goes: a shell command around {cmd}, which writes it.
ROWS = [
    ("/dev/null", "{cmd} >/dev/null"),
    ("a file on disk", "{cmd} >listing.tmp"),
    ("a pipe to cat", "{cmd} | cat >/dev/null"),
    ("a pipe to wc -l", "{cmd} | wc -l >/dev/null"),
    ("a pipe to grep -c Pitch", "{cmd} | grep -c Pitch >/dev/null"),
    ("one core, a pipe to cat", "taskset -c 0 sh -c '{cmd} | cat >/dev/null'"),
    ("one core, a pipe to wc -l", "taskset -c 0 sh -c '{cmd} | wc -l >/dev/null'"),
]


def timed(command):
    for scratch in ("listing.tmp", "midi.tmp", "song.tmp"):
        if os.path.exists(scratch):
            os.remove(scratch)  # its dirty pages go with it, unwritten
    start = time.perf_counter()
    subprocess.run(["sh", "-c", command], check=True)
    return time.perf_counter() - start


def medians(rounds, commands):
    """The median time of each command, run interleaved for some rounds."""
    names = list(commands)
    times = {name: [] for name in names}
    for turn in range(rounds):
        shift = turn % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(timed(commands[name]))
    return {name: statistics.median(t) for name, t in times.items()}


def write_sizes(rounds, qmarch, fixed):
    contenders = {"qmarch": f"{qmarch} big.snd", "cat": "cat big.txt"}
    contenders.update({name: f"{path} big.snd" for name, path in fixed})
    names = ["qmarch"] + [name for name, _ in fixed]
    print(f"\nwrite sizes: median of {rounds} interleaved rounds, as a ratio to the fastest"
          " fixed write size in each row")
    print(f"{'where the listing goes':<27}" + "".join(f"{n:>8}" for n in names)
          + f"   goal <= {GOAL}x    vs cat")
    met = True
    for row, shape in ROWS:
        got = medians(rounds, {n: shape.format(cmd=c) for n, c in contenders.items()})
        fastest = min(got[name] for name, _ in fixed)
        ratio = got["qmarch"] / fastest
        met &= ratio <= GOAL
        cells = "".join(f"{got[n] / fastest:>7.2f}x" for n in names)
        print(f"{row:<27}{cells}   {'MET' if ratio <= GOAL else 'NOT MET':<13}"
              f"{got['qmarch'] / got['cat']:>5.2f}x", flush=True)
    if os.path.exists("listing.tmp"):
        os.remove("listing.tmp")
    return met


def peers(rounds, qmarch):
    got = medians(rounds, {"qmarch": f"{qmarch} big.snd | cat >/dev/null",
                           "midicsv": "midicsv big.mid | cat >/dev/null"})
    speedup = got["midicsv"] / got["qmarch"]
    report("same events, midicsv vs qmarch (speed-up)", f"{speedup:.1f}x", ">= 5x", speedup >= 5)
    songs = " ".join(sorted(f"batch/{n}" for n in os.listdir("batch")))
    got = medians(rounds, {"qmarch": f"for f in {songs}; do {qmarch} $f; done >/dev/null",
                           "cat": f"for f in {songs}; do cat $f; done >/dev/null"})
    ratio = got["qmarch"] / got["cat"]
    report("40 songs of 10-60 KB, qmarch vs cat, per file", f"{ratio:.2f}x", "<= 1.3x", ratio <= 1.3)


MIDI_GOAL = 0.5  # qmarch-midi's time at most this of the listing's: its file is a sixteenth the size
MIDI_ROWS = [
    # Where the MIDI file goes, and where cat puts the song, for the floor.
    ("a file", "{midi} -o midi.tmp big.snd", "cat big.snd >song.tmp"),
    ("a pipe to cat", "{midi} -o - big.snd | cat >/dev/null", "cat big.snd | cat >/dev/null"),
    ("one core, a file", "taskset -c 0 {midi} -o midi.tmp big.snd", "taskset -c 0 cat big.snd >song.tmp"),
    ("one core, a pipe to cat", "taskset -c 0 sh -c '{midi} -o - big.snd | cat >/dev/null'",
     "taskset -c 0 sh -c 'cat big.snd | cat >/dev/null'"),
]


def midi(rounds, qmarch, qmarch_midi):
    """qmarch-midi on the 32 MB song against qmarch listing it into a file, in
    the same rounds, and against cat of the song to the same place."""
    print(f"\nqmarch-midi: median of {rounds} interleaved rounds, against qmarch's listing into a file"
          " and cat of the song")
    print(f"{'where the MIDI file goes':<27}{'qmarch-midi':>12}{'vs listing':>12}   goal <= {MIDI_GOAL}x"
          f"{'vs cat':>12}")
    met = True
    for row, command, floor in MIDI_ROWS:
        got = medians(rounds, {"midi": command.format(midi=qmarch_midi), "cat": floor,
                               "listing": f"{qmarch} big.snd >listing.tmp"})
        ratio = got["midi"] / got["listing"]
        met &= ratio <= MIDI_GOAL
        print(f"{row:<27}{got['midi']:>11.3f}s{ratio:>11.2f}x   {'MET' if ratio <= MIDI_GOAL else 'NOT MET':<13}"
              f"{got['midi'] / got['cat']:>7.2f}x", flush=True)
    print(f"  the listing into a file took {got['listing']:.3f} s in the last row's rounds")
    return met


LOOPS_GOAL = 2.2  # --loops=2's time at most this of --loops=1's


def loops(rounds, qmarch_midi):
    """qmarch-midi writing the 32 MB song twice through against once, into a
    file, on two cores and on one."""
    print(f"\nqmarch-midi --loops=2 against --loops=1: median of {rounds} interleaved rounds, into a file")
    met = True
    for row, prefix in (("two cores", ""), ("one core", "taskset -c 0 ")):
        got = medians(rounds, {n: f"{prefix}{qmarch_midi} --loops={n} -o midi.tmp big.snd" for n in (1, 2)})
        ratio = got[2] / got[1]
        met &= ratio <= LOOPS_GOAL
        print(f"{row:<27}{got[1]:>11.3f}s{got[2]:>11.3f}s{ratio:>9.2f}x   goal <= {LOOPS_GOAL}x   "
              f"{'MET' if ratio <= LOOPS_GOAL else 'NOT MET'}", flush=True)
    return met


def report(what, value, goal, ok):
    print(f"{what:<58} {value:>8}   goal {goal:<10} {'MET' if ok else 'NOT MET'}", flush=True)


def peak_kib(qmarch, song, *args):
    """The highest of five runs: one run's figure wanders by a page table or two."""
    def once():
        run = subprocess.run(["/usr/bin/time", "-f", "%M", qmarch, *args, song],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        return int(run.stderr.split()[-1])
    return max(once() for _ in range(5))


def memory(qmarch, qmarch_midi):
    big, medium, small = (peak_kib(qmarch, s) for s in ("big.snd", "medium.snd", "small.snd"))
    report("peak memory on the 32 MB file (KiB)", str(big), "<= 2048", big <= 2048)
    report("peak memory on the 1 KB file (KiB)", str(small), "<= 2048", small <= 2048)
    # From 1 MB on every buffer is full; nothing more may grow with the input.
    report("peak memory, 32 MB file against 1 MB file", f"{big - medium:+d} KiB", "<= +128",
           big - medium <= 128)
    for where, args in (("a file", ("-f", "-o", "midi.tmp")), ("standard output", ("-o", "-"))):
        huge = peak_kib(qmarch_midi, "huge.snd", *args)
        report(f"qmarch-midi's peak memory, the 313 MB song into {where} (KiB)", str(huge), "< 4096",
               huge < 4096)
    if os.path.exists("midi.tmp"):
        os.remove("midi.tmp")


def main():
    rounds, qmarch, qmarch_midi = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    fixed = [arg.split("=", 1) for arg in sys.argv[4:]]
    met = write_sizes(rounds, qmarch, fixed)
    print(f"{'every row within ' + str(GOAL) + 'x of the fastest fixed write size':<58}"
          f" {'':>8}   {'':<15} {'MET' if met else 'NOT MET'}\n")
    peers(max(3, rounds // 3), qmarch)
    met = midi(rounds, qmarch, qmarch_midi)
    print(f"{'every row of qmarch-midi within ' + str(MIDI_GOAL) + 'x of the listing':<58}"
          f" {'':>8}   {'':<15} {'MET' if met else 'NOT MET'}")
    met = loops(rounds, qmarch_midi)
    print(f"{'every row of --loops=2 within ' + str(LOOPS_GOAL) + 'x of --loops=1':<58}"
          f" {'':>8}   {'':<15} {'MET' if met else 'NOT MET'}\n")
    memory(qmarch, qmarch_midi)


if __name__ == "__main__":
    main()
