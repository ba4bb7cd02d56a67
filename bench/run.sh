#!/bin/bash
# Measures qmarch side by side with its peers in one run and prints each ratio
# with its goal. Needs: cmake, g++, hyperfine, midicsv, python3-mido,
# openttd-openmsx, time (all Debian packages).
# Usage: bench/run.sh [RUNS]
# With QMARCH set, it measures that program instead of building its own: for
# instance QMARCH=/usr/bin/qmarch for the Debian package's.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}

packages="cmake g++ hyperfine midicsv python3-mido openttd-openmsx time"
if ! { command -v hyperfine && command -v midicsv && test -x /usr/bin/time &&
    test -d /usr/share/games/openttd/baseset/openmsx &&
    /usr/bin/python3 -c 'import mido'; } >/dev/null 2>&1; then
    echo "installing the benchmark's tools: $packages"
    apt-get install -y --no-install-recommends $packages >/dev/null
fi
out=$PWD/bench/out

q=${QMARCH:-}
if [ -z "$q" ]; then
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j2 >/dev/null
    q=$PWD/build-bench/qmarch
fi
/usr/bin/python3 bench/make_inputs.py "$out"
"$q" "$out/big.snd" >"$out/big.txt"

echo "program: $q"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "inputs: big.snd $(stat -c %s "$out/big.snd") bytes, listing $(stat -c %s "$out/big.txt") bytes" \
    "in $(wc -l <"$out/big.txt") lines; $(ls "$out"/batch | wc -l) songs in the batch"

measure() { # name, then commands; writes $out/NAME.json
    local name=$1
    shift
    hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$out/$name.json" "$@" >/dev/null
}
cd "$out"
measure listing "$q big.snd | cat >/dev/null" "cat big.txt | cat >/dev/null"
measure midicsv "$q big.snd | cat >/dev/null" "midicsv big.mid | cat >/dev/null"
measure batch "for f in batch/*.snd; do $q \$f; done >/dev/null" \
    "for f in batch/*.snd; do cat \$f; done >/dev/null"
# The highest of five runs: one run's figure wanders by a page table or two.
peak() {
    for _ in 1 2 3 4 5; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done | sort -n | tail -1
}
big_kb=$(peak "$q" big.snd)
medium_kb=$(peak "$q" medium.snd)
small_kb=$(peak "$q" small.snd)

/usr/bin/python3 - "$big_kb" "$medium_kb" "$small_kb" <<'PY'
import json, sys

def means(name):
    runs = json.load(open(name + ".json"))["results"]
    return [r["mean"] for r in runs]

def report(what, value, goal, ok):
    print(f"{what:<58} {value:>8}   goal {goal:<10} {'met' if ok else 'NOT MET'}")

q, c = means("listing")
report("32 MB listing into a pipe, qmarch vs cat of the listing", f"{q / c:.2f}x", "<= 0.75x", q / c <= 0.75)
q, m = means("midicsv")
report("same events, midicsv vs qmarch (speed-up)", f"{m / q:.1f}x", ">= 5x", m / q >= 5)
q, c = means("batch")
report("40 songs of 10-60 KB, qmarch vs cat, per file", f"{q / c:.2f}x", "<= 1.3x", q / c <= 1.3)
big, medium, small = (int(v) for v in sys.argv[1:4])
report("peak memory on the 32 MB file (KiB)", str(big), "<= 4096", big <= 4096)
report("peak memory on the 1 KB file (KiB)", str(small), "<= 4096", small <= 4096)
# A 1 KB song touches only a page of each buffer; from 1 MB on both are
# full, and nothing more may grow with the input.
report("peak memory, 32 MB file against 1 MB file", f"{big - medium:+d} KiB", "same (±64)", abs(big - medium) <= 64)
report("peak memory, 32 MB file against 1 KB file", f"{big - small:+d} KiB", "<= +192", big - small <= 192)
PY
