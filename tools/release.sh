#!/bin/bash
# Makes the downloads in dist/, with a SHA256SUMS file beside them: a static
# tarball for each Linux machine, a zip for 64- and 32-bit Windows, and the
# page, qmarch.html, for any computer with a browser. Every
# one is configured from scratch (cmake --fresh), so that nothing a failed or
# older run left in a build folder gets in, and every preset is configured
# before anything is built, so that a missing toolchain stops the release at
# once, naming the Debian package that brings it.
# Then checks each program as a user gets it. Linux: static (static-pie where
# the C library allows it), stripped, built for the right machine, hardened,
# and, unpacked into an empty root that holds nothing but it, the example and
# its emulator, it lists the example exactly. Windows: the zip's three files,
# the right machine, stripped, the linker's address and execution flags, the
# stack protector, and the example listed exactly under wine where wine can
# run the program. The page: one file that loads nothing from elsewhere
# (tests/web_test.py tries it in a browser).
# Usage: tools/release.sh   (as root, for the empty roots; needs Debian's
# cmake, g++, g++-TRIPLET for each machine, mingw-w64, qemu-user-static,
# wine64, groff-base, devscripts, emscripten and git)
set -euo pipefail
cd "$(dirname "$0")/.."
# Stripping a Windows program stamps the time into it, unless told the time
# to use: the last commit's, so that the same source gives the same zip.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export SOURCE_DATE_EPOCH

# Each Linux machine as uname -m names it: qemu-user's name for it, and what
# readelf says its programs are.
linux=(
    "x86_64  x86_64  static-pie Advanced Micro Devices X86-64"
    "aarch64 aarch64 static-pie AArch64"
    "armv7l  arm     static     ARM"
    "i686    i386    static-pie Intel 80386"
    "riscv64 riscv64 static     RISC-V"
    "ppc64le ppc64le static     PowerPC64"
    "s390x   s390x   static     IBM S/390"
)
# Each Windows preset: its zip's name ends so, the machine objdump names, and
# the address flags its linker must set (high-entropy addresses need a 64-bit
# program).
windows=(
    "windows win64 x86_64 pei-x86-64 HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT"
    "win32   win32 i686   pei-i386   DYNAMIC_BASE NX_COMPAT"
)

if [ "$(id -u)" != 0 ]; then
    echo "release.sh: run as root: each Linux program is checked in an empty root (chroot)" >&2
    exit 1
fi
missing=
for tool in hardening-check:devscripts groff:groff-base wine:wine64 \
    qemu-aarch64-static:qemu-user-static em++:emscripten; do
    command -v "${tool%%:*}" >/dev/null || missing+=" ${tool#*:}"
done
if [ -n "$missing" ]; then
    echo "release.sh: missing tools: apt-get install$missing" >&2
    exit 1
fi

presets=()
for row in "${linux[@]}"; do
    read -r arch _ <<<"$row"
    presets+=("linux-$arch")
done
for row in "${windows[@]}"; do
    read -r preset _ <<<"$row"
    presets+=("$preset")
done
failed=0
for preset in "${presets[@]}" web; do
    if ! log=$(cmake --preset "$preset" --fresh 2>&1); then
        echo "FAIL configuring $preset:"
        grep -A2 'Error' <<<"$log" || echo "$log"
        failed=1
    fi
done
[ "$failed" = 0 ] || exit 1
rm -rf dist
mkdir dist
for preset in "${presets[@]}"; do
    cmake --build --preset "$preset" -j2 --target qmarch >/dev/null
    package=$(cpack --preset "$preset" | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
    cp "$package" dist/
done
cmake --build --preset web >/dev/null
cp build-web/qmarch.html dist/
(cd dist && sha256sum -- * >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL $*"
    failed=1
}

# Prints each flag that some source of the program was compiled without.
compiled_without() { # build-folder flag...
    local commands flag
    commands=$(grep '"command": .* CMakeFiles/qmarch\.dir/src/' "$1/compile_commands.json")
    shift
    for flag; do
        ! grep -v -q -- " $flag " <<<"$commands" || echo "$flag"
    done
}

for row in "${linux[@]}"; do
    read -r arch qemu linking machine <<<"$row"
    name=$(basename dist/qmarch-*-linux-"$arch".tar.gz .tar.gz)
    tar -xzf "dist/$name.tar.gz" -C "$scratch"
    program=$scratch/$name/qmarch
    contents=$(cd "$scratch" && find "$name" -type f | sort | tr '\n' ' ')
    [ "$contents" = "$name/LICENSE $name/qmarch $name/qmarch.1 " ] || fail "$name holds: $contents"
    headers=$(readelf -hlS "$program")
    grep -q "Machine: *$machine\$" <<<"$headers" || fail "$name: not a program for $machine"
    ! grep -qE '\.symtab|INTERP' <<<"$headers" || fail "$name: not stripped, or not static"
    if [ "$linking" = static-pie ]; then
        grep -q 'Type: *DYN' <<<"$headers" || fail "$name: not position-independent"
    fi
    # hardening-check sees relro in any program, and immediate binding in a
    # static-pie (a static program binds everything before it starts). It
    # reads only dynamic symbols, so the stack protector and the rest are
    # read from the compile commands.
    checks=$(hardening-check "$program" 2>/dev/null || true)
    grep -q 'Read-only relocations: yes' <<<"$checks" || fail "$name: relocations not read-only"
    if [ "$linking" = static-pie ]; then
        grep -q 'Immediate binding: yes' <<<"$checks" || fail "$name: no immediate binding"
    fi
    flags=(-fstack-protector-strong -D_FORTIFY_SOURCE=2 -Werror=format-security -fstack-clash-protection)
    case $arch in x86_64 | i686) flags+=(-fcf-protection) ;; esac
    notflags=$(compiled_without "build-linux-$arch" "${flags[@]}")
    [ -z "$notflags" ] || fail "$name: compiled without" $notflags
    root=$scratch/root-$arch
    mkdir "$root"
    cp "$program" examples/tune.snd "$root/"
    run=(/qmarch)
    if [ "$arch" != "$(uname -m)" ]; then
        cp "$(command -v "qemu-$qemu-static")" "$root/"
        run=("/qemu-$qemu-static" /qmarch)
    fi
    if ! chroot "$root" "${run[@]}" /tune.snd | cmp -s - examples/tune.txt; then
        fail "$name: its program lists the example differently"
    else
        echo "ok   $name: $machine, $linking, stripped, hardened; lists the example in an empty root"
    fi
done

export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wineprefix}
for row in "${windows[@]}"; do
    read -r preset suffix arch format characteristics <<<"$row"
    name=$(basename dist/qmarch-*-"$suffix".zip .zip)
    mkdir "$scratch/$preset"
    (cd "$scratch/$preset" && cmake -E tar xf "$OLDPWD/dist/$name.zip")
    program=$scratch/$preset/$name/qmarch.exe
    contents=$(cd "$scratch/$preset" && find . -type f | sort | tr '\n' ' ')
    [ "$contents" = "./$name/LICENSE.txt ./$name/qmarch.exe ./$name/qmarch.txt " ] ||
        fail "$name holds: $contents"
    for text in LICENSE.txt qmarch.txt; do
        [ "$(grep -c $'\r$' "$scratch/$preset/$name/$text")" = "$(wc -l <"$scratch/$preset/$name/$text")" ] ||
            fail "$name: $text has lines that do not end in CR LF"
    done
    objdump=$arch-w64-mingw32-objdump
    "$objdump" -f "$program" | grep -q "file format $format\$" || fail "$name: not $format"
    ! "$objdump" -h "$program" | grep -q '\.debug' || fail "$name: not stripped"
    for flag in $characteristics; do
        "$objdump" -p "$program" | grep -qw "$flag" || fail "$name: no $flag"
    done
    # The zip's program is stripped, so the protector is looked for in the build.
    symbols=$("$arch-w64-mingw32-nm" "build-$preset/qmarch.exe")
    grep -q '_stack_chk_fail$' <<<"$symbols" || fail "$name: no stack protector"
    status=0
    wine "$program" examples/tune.snd >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
    if grep -q 'could not be started' "$scratch/out" "$scratch/err"; then
        # wine32 needs a kernel that runs 32-bit x86 programs.
        echo "skip $name: wine cannot start a $format program on this machine"
    elif [ "$status" != 0 ] || ! tr -d '\r' <"$scratch/out" | cmp -s - examples/tune.txt; then
        fail "$name: its program lists the example differently (status $status)"
    else
        echo "ok   $name: $format, stripped, $characteristics, stack protector; lists the example"
    fi
done
# Nothing the page loads comes from elsewhere: no element names a source, and
# the program is inside.
if grep -qiE '<(script|link|img|iframe)[^>]* (src|href)=' dist/qmarch.html ||
    ! grep -q '^var Qmarch = ' dist/qmarch.html; then
    fail "qmarch.html: not one self-contained page"
else
    echo "ok   qmarch.html: $(wc -c <dist/qmarch.html) bytes, self-contained"
fi
[ "$failed" = 0 ] || exit 1
echo "dist/: $(cd dist && echo *)"
