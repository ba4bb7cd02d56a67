#!/bin/bash
# Cross-builds qmarch.exe and qmarch-midi.exe with mingw-w64 and runs them
# under wine beside the native programs on the same inputs: the example, the
# fuzzing seeds, the error cases, a listing into its own input and into
# another file with the same inode number, and a reader that goes away. Both
# must print the same bytes, once the Windows program's CR LF line ends are
# made LF, and end with the same status; every line the Windows program
# prints must end in CR LF. Each song's MIDI file must be the same bytes, into
# standard output and beside the song, with the same messages; and
# qmarch-midi.exe must expand *.snd itself, as cmd leaves it. (tools/release.sh
# checks the zips made from them.) The 32-bit programs, with `win32`, where
# this machine runs them.
# Usage: tests/windows.sh [windows | win32]   (needs Debian's cmake, g++,
# mingw-w64 and wine64, and wine32:i386 for win32)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-windows}
cmake -B build >/dev/null
cmake --build build -j2 --target qmarch >/dev/null
cmake --build build -j2 --target qmarch-midi >/dev/null
native=$PWD/build/qmarch
native_midi=$PWD/build/qmarch-midi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j2 >/dev/null
windows=$PWD/build-$preset/qmarch.exe
windows_midi=$PWD/build-$preset/qmarch-midi.exe
# Each loader by name: once wine32 is installed, Debian's `wine` takes the
# 32-bit one for every program.
wine=/usr/lib/wine/wine64
[ "$preset" = windows ] || wine=/usr/lib/wine/wine

export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build-$preset/wineprefix}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp fuzz/seeds/*.snd "$scratch/"
cp examples/tune.snd "$scratch/example.snd"
cp examples/tune.txt "$scratch/example.txt"
cd "$scratch"

# The first run in a new prefix sets it up and says so on standard error.
"$wine" "$windows" >/dev/null 2>&1 || true

failed=0
check() { # arguments...
    local name="${*:-(no argument)}" status=0 winstatus=0
    "$native" "$@" >native.out 2>native.err || status=$?
    "$wine" "$windows" "$@" >win.out 2>win.err || winstatus=$?
    local lines crlf
    lines=$(tr -cd '\n' <win.out | wc -c)
    crlf=$(grep -c $'\r$' win.out || true)
    if [ "$winstatus" != "$status" ]; then
        echo "FAIL $name: status $winstatus on Windows, $status natively"
        failed=1
    elif ! tr -d '\r' <win.out | cmp -s - native.out; then
        echo "FAIL $name: the listings differ"
        tr -d '\r' <win.out | diff native.out - | head -5 || true
        failed=1
    elif ! tr -d '\r' <win.err | cmp -s - native.err; then
        echo "FAIL $name: the error outputs differ"
        failed=1
    elif [ "$crlf" != "$lines" ]; then
        echo "FAIL $name: $((lines - crlf)) of $lines lines do not end in CR LF"
        failed=1
    else
        echo "ok   $name: status $status, $(wc -c <native.out) bytes"
    fi
}
# A listing into the file being read: refused, and the file left as it was.
check_own_input() { # redirection
    local status=0 winstatus=0
    cp example.snd own.snd
    eval '"$native" own.snd '"$1"'own.snd 2>native.err' || status=$?
    cmp -s example.snd own.snd || status="$status, file changed"
    eval '"$wine" "$windows" own.snd '"$1"'own.snd 2>win.err' || winstatus=$?
    cmp -s example.snd own.snd || winstatus="$winstatus, file changed"
    if [ "$winstatus" != "$status" ] || ! tr -d '\r' <win.err | cmp -s - native.err; then
        echo "FAIL own.snd $1own.snd: status $winstatus on Windows, $status natively"
        failed=1
    else
        echo "ok   own.snd $1own.snd: status $status, $(cat native.err)"
    fi
    rm -f own.snd
}
check_own_input '>>'
check_own_input '1<>'

# Two different files that share an inode number, on two file systems of
# their own: the listing goes into the other one, as natively.
if mkdir m1 m2 && mount -t tmpfs qmarch-m1 m1 2>/dev/null && mount -t tmpfs qmarch-m2 m2; then
    cp example.snd m1/a.snd
    : >m2/a.snd
    if [ "$(stat -c %i m1/a.snd)" = "$(stat -c %i m2/a.snd)" ]; then
        status=0
        "$wine" "$windows" m1/a.snd >>m2/a.snd 2>win.err || status=$?
        if [ "$status" != 0 ] || ! tr -d '\r' <m2/a.snd | cmp -s - example.txt; then
            echo "FAIL m1/a.snd >>m2/a.snd (same inode, two mounts): status $status, $(cat win.err)"
            failed=1
        else
            echo "ok   m1/a.snd >>m2/a.snd (same inode, two mounts): listed"
        fi
    else
        echo "skip m1/a.snd >>m2/a.snd: the two files got different inode numbers"
    fi
    umount m1 m2
else
    echo "skip m1/a.snd >>m2/a.snd: cannot mount file systems here"
    umount m1 2>/dev/null || true
fi

# A reader that goes away ends the run at once and quietly; without SIGPIPE,
# the status is 1. The listing is megabytes long, far more than one write.
{ printf '\204\000'; head -c 33 /dev/zero; printf '\000\220'; head -c 300002 /dev/zero; printf '\000\374'; } >long.snd
status=$("$wine" "$windows" long.snd 2>win.err | head -1 >/dev/null; echo "${PIPESTATUS[0]}")
if [ "$status" != 1 ] || [ -s win.err ]; then
    echo "FAIL long.snd | head -1: status $status, $(cat win.err)"
    failed=1
else
    echo "ok   long.snd | head -1: status 1, no message"
fi

for file in *.snd; do
    check "$file"
done
check
check missing.snd
check .
check example.snd missing.snd -x

# qmarch-midi: the same MIDI file, byte for byte (standard output is binary),
# the same messages, once CR LF is made LF, and the same status.
check_midi() { # arguments...
    local status=0 winstatus=0
    "$native_midi" "$@" >native.out 2>native.err || status=$?
    "$wine" "$windows_midi" "$@" >win.out 2>win.err || winstatus=$?
    if [ "$winstatus" != "$status" ]; then
        echo "FAIL qmarch-midi $*: status $winstatus on Windows, $status natively"
        failed=1
    elif ! cmp -s win.out native.out; then
        echo "FAIL qmarch-midi $*: the outputs differ"
        failed=1
    elif ! tr -d '\r' <win.err | cmp -s - native.err; then
        echo "FAIL qmarch-midi $*: the messages differ"
        diff native.err <(tr -d '\r' <win.err) | head -5 || true
        failed=1
    else
        echo "ok   qmarch-midi $*: status $status, $(wc -c <native.out) bytes, $(wc -l <native.err) messages"
    fi
}
for file in *.snd; do
    check_midi -o - "$file"
done
# Every way of saying an option, and every wrong one, as getopt_long takes
# them on each system.
cp example.snd ./-r
for line in "-r 25 -o - example.snd" "example.snd -o - --rate 1000" "-r1 -o- example.snd" \
    "--rate=2 --output=- example.snd" "-o - -- -r" "-o - -fr 30 example.snd" "-r 0 example.snd" \
    "--rate=1001 example.snd" "-r 99999999999999999999 example.snd" "-r x example.snd" \
    "example.snd -r" "-x example.snd" "--forc example.snd" "--force=yes example.snd" \
    "--output" "-o out.mid example.snd running-fc.snd" "-f" "-c 1 -o - example.snd" \
    "--channels=0,2-4 -o - example.snd" "-c 4-2 example.snd"; do
    read -r -a args <<<"$line"
    check_midi "${args[@]}"
done
rm ./-r
# Help and version are text, with Windows line ends.
for option in --help --version; do
    "$native_midi" "$option" >native.out
    if ! "$wine" "$windows_midi" "$option" | tr -d '\r' | cmp -s - native.out; then
        echo "FAIL qmarch-midi $option: says something else"
        failed=1
    else
        echo "ok   qmarch-midi $option: $(wc -l <native.out) lines"
    fi
done
check_midi -o - missing.snd
check_midi -o - .
check_midi

# Beside each song, as the shell leaves the pattern on Windows; a file is
# never replaced without -f; the song is never its own output.
mkdir beside
cp example.snd beside/a.snd
cp running-fc.snd beside/b.snd
cp example.snd beside/a.snd.mid.orig
"$native_midi" -o beside/a.want example.snd
"$native_midi" -o beside/b.want running-fc.snd
wine_midi() { # arguments...
    local status=0
    (cd beside && "$wine" "$windows_midi" "$@" >../win.out 2>../win.err) || status=$?
    echo "$status $(tr -d '\r' <win.err)"
}
said=$(wine_midi '*.snd')
if [ "$said" != "0 " ] || ! cmp -s beside/a.snd.mid beside/a.want || ! cmp -s beside/b.snd.mid beside/b.want; then
    echo "FAIL qmarch-midi *.snd: $said"
    failed=1
else
    echo "ok   qmarch-midi *.snd: a.snd.mid and b.snd.mid, as the native program writes them"
fi
for run in "1 qmarch-midi: a.snd: a.snd.mid is there already: not replaced without -f|a.snd" \
    "0 |-f a.snd" \
    "1 qmarch-midi: a.snd: input file is output file|-f -o a.snd a.snd" \
    "1 qmarch-midi: none*.snd: Unable to open file for input (No such file or directory)|none*.snd"; do
    read -r -a args <<<"${run#*|}"
    said=$(wine_midi "${args[@]}")
    if [ "$said" != "${run%%|*}" ] || ! cmp -s beside/a.snd example.snd; then
        echo "FAIL qmarch-midi ${args[*]}: $said"
        failed=1
    else
        echo "ok   qmarch-midi ${args[*]}: $said"
    fi
done

exit $failed
