#!/bin/bash
# Measures qmarch in one run beside builds of the same source that write a
# fixed size at a time, beside cat and beside midicsv, qmarch-midi beside
# qmarch and cat, the page beside the program, on one song and on a game's
# folder, and the page's Save as WAV beside fluidsynth, and prints each ratio
# with its goal. Needs: cmake, g++, midicsv, python3-mido, openttd-openmsx, time, emscripten, chromium,
# chromium-driver, firefox-esr, python3-websocket, python3-selenium,
# fluidsynth, timgm6mb-soundfont (all Debian packages; installed with
# apt-get when missing), and npm.
# Usage: bench/run.sh [ROUNDS]   (default 9; every
# round runs each contender once)
# With QMARCH set, it measures that program instead of building its own, and
# the qmarch-midi beside it: for instance QMARCH=/usr/bin/qmarch for the
# Debian package's.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-9}

packages=(cmake g++ midicsv python3-mido openttd-openmsx time emscripten esbuild chromium chromium-driver firefox-esr
    python3-websocket python3-selenium webkit2gtk-driver xvfb fluidsynth timgm6mb-soundfont)
if ! { command -v midicsv && test -x /usr/bin/time && command -v taskset &&
    test -d /usr/share/games/openttd/baseset/openmsx && command -v em++ &&
    command -v esbuild && command -v chromedriver && command -v firefox-esr && command -v WebKitWebDriver &&
    command -v fluidsynth && test -f /usr/share/sounds/sf2/TimGM6mb.sf2 &&
    /usr/bin/python3 -c 'import mido, selenium, websocket'; } >/dev/null 2>&1; then
    echo "installing the benchmark's tools: ${packages[*]}"
    apt-get install -y --no-install-recommends "${packages[@]}" >/dev/null
fi
out=$PWD/bench/out
mkdir -p "$out"

q=${QMARCH:-}
if [ -z "$q" ]; then
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j2 >/dev/null
    q=$PWD/build-bench/qmarch
fi
qm=$(dirname "$q")/qmarch-midi

# The same source, made to write a fixed size at a time whatever the output,
# built in a scratch copy: the program itself has no such setting.
fixed=()
for kib in 16 32 64 128 256; do
    dir=$out/fixed-$kib
    rm -rf "$dir"
    mkdir -p "$dir"
    cp -r CMakeLists.txt LICENSE cmake doc src "$dir/"
    sed -i "s/outchunk = OutputChunk();/(void)OutputChunk; outchunk = $kib * 1024;/" \
        "$dir/src/qmarch.cpp"
    if ! grep -q "outchunk = $kib \* 1024;" "$dir/src/qmarch.cpp"; then
        echo "bench: cannot find where src/qmarch.cpp sets its write size" >&2
        exit 1
    fi
    cmake -S "$dir" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$dir/build" -j2 --target qmarch >/dev/null
    fixed+=("${kib}K=$dir/build/qmarch")
done

cmake --preset web >/dev/null
cmake --build --preset web >/dev/null

/usr/bin/python3 bench/make_inputs.py "$out"
"$q" "$out/big.snd" >"$out/big.txt"

echo "programs: $q $qm"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "inputs: big.snd $(stat -c %s "$out/big.snd") bytes, listing $(stat -c %s "$out/big.txt") bytes" \
    "in $(wc -l <"$out/big.txt") lines; $(find "$out"/batch -type f | wc -l) songs in the batch"
cd "$out"
/usr/bin/python3 ../measure.py "$rounds" "$q" "$qm" "${fixed[@]}"
# The page's benches on two cores, then on one, the browsers and the
# programs alike, each held to its cores whatever the machine has.
page_rounds=$((rounds / 3 > 3 ? rounds / 3 : 3))
for cores in 0,1 0; do
    taskset -c "$cores" /usr/bin/python3 ../page.py "$page_rounds" "$q" "$qm" ../../build-web/qmarch.html big.snd huge.snd
    taskset -c "$cores" /usr/bin/python3 ../folder.py "$page_rounds" "$q" "$qm" ../../build-web/qmarch.html folder/game
    taskset -c "$cores" /usr/bin/python3 ../folder.py "$page_rounds" "$q" "$qm" ../../build-web/qmarch.html folder/game/disk1
    taskset -c "$cores" /usr/bin/python3 ../sound.py "$page_rounds" "$qm" ../../build-web/qmarch.html batch/song10.snd 158 \
        /usr/share/sounds/sf2/TimGM6mb.sf2
done
