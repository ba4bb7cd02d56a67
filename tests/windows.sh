#!/bin/bash
# Cross-builds qmarch.exe with mingw-w64 and runs it under wine beside the
# native program on the same inputs: the example, the fuzzing seeds, the
# error cases, a listing into its own input and into another file with the
# same inode number, and a reader that goes away. Both must print the same
# bytes, once the Windows program's CR LF line ends are made LF, and end with
# the same status; every line the Windows program prints must end in CR LF.
# (tools/release.sh checks the zip made from it.)
# Usage: tests/windows.sh   (needs Debian's cmake, g++, mingw-w64 and wine64)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -B build >/dev/null
cmake --build build -j2 --target qmarch >/dev/null
native=$PWD/build/qmarch
cmake --preset windows >/dev/null
cmake --build --preset windows -j2 >/dev/null
windows=$PWD/build-windows/qmarch.exe
# The 64-bit loader by name: once wine32 is installed, Debian's `wine` takes
# the 32-bit one for every program.
wine=/usr/lib/wine/wine64

export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wineprefix}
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

exit $failed
