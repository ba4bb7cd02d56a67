#!/bin/bash
# Cross-builds qmarch.exe with mingw-w64 and runs it under wine: the listing
# must match the Linux one once carriage returns are stripped, every line must
# end in CR LF, and the exit statuses must agree.
# Usage: tests/windows.sh   (needs Debian's mingw-w64, wine and wine64, and the
# native build in build/, whose usage text the Windows one must match)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-win
cmake -B "$build" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build "$build" -j2 >/dev/null

export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/$build/wineprefix}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sound() { { printf '\204\000'; head -c 33 /dev/zero; printf "$1"; } >"$scratch/$2"; }
sound '\000\220\074\100\012\074\000\005\374' notes.snd
sound '\000\220\074' cut.snd
sound '\000\300\001\000\370' bad.snd
printf '\000\204' >"$scratch/foreign.snd"
cp examples/tune.snd "$scratch/"

failed=0
check() { # name, expected listing, expected status, arguments...
    local name=$1 want=$2 want_status=$3 status=0
    shift 3
    (cd "$scratch" && wine "$OLDPWD/$build/qmarch.exe" "$@" >out 2>err) || status=$?
    local got
    got=$(tr -d '\r' <"$scratch/out"; echo .)
    if [ "${got%.}" != "$want" ] || [ "$status" != "$want_status" ]; then
        echo "FAIL $name: status $status (want $want_status), output:"
        cat "$scratch/out"
        failed=1
    elif [ "$(grep -c $'\r$' "$scratch/out")" != "$(tr -cd '\n' <"$scratch/out" | wc -c)" ]; then
        echo "FAIL $name: a line does not end in CR LF"
        failed=1
    else
        echo "ok   $name"
    fi
}
check example "$(cat examples/tune.txt)"$'\n' 0 tune.snd
check notes $'Delta time: 0    9x: Note On     Play note 60 with velocity 64 on channel 0
Delta time: 10    9x: Note On     Stop note (0 velocity) 60 on channel 0
Delta time: 5    FC: End Sequence\n' 0 notes.snd
check truncated $'Error: Unexpected end of file\n' 1 cut.snd
check unrecognized $'Delta time: 0    Cx: Program     Set program to 1 on channel 0
Error: Unrecognized command F8\n' 1 bad.snd
check foreign $'Error: Unrecognized file format\n' 1 foreign.snd
check missing $'Error: Unable to open file for input\n' 1 missing.snd
check directory $'Error: Unable to open file for input\n' 1 .
check usage "$(./build/qmarch || true)"$'\n' 1
exit $failed
