#!/bin/bash
# Coverage-guided fuzzing of both programs on file input, with AFL++ and
# AddressSanitizer + UndefinedBehaviorSanitizer, from the seeds beside this
# script: qmarch listing, qmarch-midi reading each song twice and writing
# its MIDI file (into /dev/null, which it writes as it is), and the page's own
# entries, built natively (qmarch-page, each entry in turn). Each is fuzzed;
# then it fails if any found a crash or a hang, or could not run, or if the
# page's entries say of any file in the corpora anything the programs do not
# (fuzz/agree.py).
# Usage: fuzz/run.sh [SECONDS]   (for each program; default 60; needs Debian's afl++)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
work=$PWD/fuzz/out

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 >/dev/null

mkdir -p "$work"
# afl-fuzz sets the sanitizer options it needs to see crashes.
unset ASAN_OPTIONS UBSAN_OPTIONS
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
failed=0
for program in qmarch qmarch-midi qmarch-page; do
    findings=$work/$program
    rm -rf "$findings"
    case $program in
    qmarch) args=(@@) ;;
    qmarch-midi) args=(-o /dev/null @@) ;;
    qmarch-page) args=(all @@) ;;
    esac
    if ! afl-fuzz -i fuzz/seeds -o "$findings" -V "$seconds" -m none -t 1000 \
        -- "$PWD/build-fuzz/$program" "${args[@]}" >"$work/$program.log" 2>&1; then
        tail -20 "$work/$program.log"
        echo "$program: afl-fuzz failed"
        failed=1
        continue
    fi
    stats=$findings/default/fuzzer_stats
    stat() { awk -v key="$1" '$1 == key { print $3 }' "$stats"; }
    echo "$program: fuzzed for $(stat run_time) s: $(stat execs_done) executions," \
        "$(stat corpus_count) paths, $(stat saved_crashes) crashes, $(stat saved_hangs) hangs"
    if [ "$(stat saved_crashes)" != 0 ] || [ "$(stat saved_hangs)" != 0 ]; then
        ls "$findings/default/crashes" "$findings/default/hangs"
        failed=1
    fi
done
build=$PWD/build-fuzz
corpora=()
for program in qmarch qmarch-midi qmarch-page; do
    [ -d "$work/$program/default/queue" ] && corpora+=("$work/$program/default/queue")
done
/usr/bin/python3 fuzz/agree.py "$build/qmarch" "$build/qmarch-midi" "$build/qmarch-page" \
    fuzz/seeds "${corpora[@]}" || failed=1
exit $failed
