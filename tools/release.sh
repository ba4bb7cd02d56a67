#!/bin/bash
# Makes the downloads in dist/, with a SHA256SUMS file beside them: a static
# tarball for each Linux machine, a zip for 64- and 32-bit Windows, and the
# page, qmarch.html, for any computer with a browser. Every
# one is configured from scratch (cmake --fresh), so that nothing a failed or
# older run left in a build folder gets in, and every preset is configured
# before anything is built, so that a missing toolchain stops the release at
# once, naming the Debian package that brings it.
# Then checks each download's two programs, qmarch and qmarch-midi, as a user
# gets them. Linux: static (static-pie where the C library allows it),
# stripped, built for the right machine, hardened, and, unpacked into an empty
# root that holds nothing but them, the example and their emulator, they list
# the example and write its MIDI file exactly. Windows: the zip's five files,
# the right machine, stripped, the linker's address and execution flags, the
# stack protector, and the example listed and written exactly under wine (the
# 32-bit ones under qemu-i386 where the kernel runs no 32-bit x86 programs;
# on a machine that starts no 32-bit Windows program at all, a line says so
# and why, and the rest of the zip is still checked).
# The page: one file that loads nothing from elsewhere (tests/web_test.py
# tries it in a browser).
# Usage: tools/release.sh   (as root, for the empty roots and binfmt_misc; it
# names the Debian package of each tool that is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
# Stripping a Windows program stamps the time into it, unless told the time
# to use: the last commit's, so that the same source gives the same zip.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export SOURCE_DATE_EPOCH

# The Linux machines: name, triplet, qemu's name, linking, readelf's machine.
mapfile -t linux < <(grep -v '^#' cmake/linux-machines.txt)
# Each Windows preset: its zip's name ends so, the machine objdump names, the
# wine loader that runs it, and the address flags its linker must set
# (high-entropy addresses need a 64-bit program). Debian's `wine` would take
# the 32-bit loader for both, once wine32 is installed.
windows=(
    "windows win64 x86_64 pei-x86-64 wine64 HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT"
    "win32   win32 i686   pei-i386   wine   DYNAMIC_BASE NX_COMPAT"
)

if [ "$(id -u)" != 0 ]; then
    echo "release.sh: run as root: each Linux program is checked in an empty root (chroot)" >&2
    exit 1
fi
# Each command the release runs, and the Debian package that brings it.
tools=(cmake:cmake readelf:binutils hardening-check:devscripts groff:groff-base git:git
    em++:emscripten esbuild:esbuild x86_64-w64-mingw32-objdump:mingw-w64 i686-w64-mingw32-objdump:mingw-w64
    /usr/lib/wine/wine64:wine64 /usr/lib/wine/wine:wine32:i386)
for row in "${linux[@]}"; do
    read -r arch _ qemu _ <<<"$row"
    [ "$arch" = "$(uname -m)" ] || tools+=("qemu-$qemu-static:qemu-user-static")
done
missing=
for tool in "${tools[@]}"; do
    package=${tool#*:}
    if ! command -v "${tool%%:*}" >/dev/null && [[ " $missing " != *" $package "* ]]; then
        missing+=" $package"
    fi
done
if [ -n "$missing" ]; then
    # wine32 is a package of the i386 architecture, which apt must be told of.
    [[ "$missing" != *:i386* ]] || echo "release.sh: dpkg --add-architecture i386 && apt-get update, then:" >&2
    echo "release.sh: missing tools: apt-get install$missing" >&2
    exit 1
fi

# Each download's preset, and for the Linux ones the machine it is made for.
builds=()
for row in "${linux[@]}"; do
    read -r arch _ <<<"$row"
    builds+=("linux $arch")
done
for row in "${windows[@]}"; do
    read -r preset _ <<<"$row"
    builds+=("$preset")
done
failed=0
for build in "${builds[@]}" web; do
    read -r preset arch <<<"$build"
    if ! log=$(QMARCH_ARCH=$arch cmake --preset "$preset" --fresh 2>&1); then
        echo "FAIL configuring $build:"
        grep -A2 'Error' <<<"$log" || echo "$log"
        failed=1
    fi
done
[ "$failed" = 0 ] || exit 1
scratch=$(mktemp -d)
undo=("rm -rf '$scratch'")
trap 'for ((i = ${#undo[@]} - 1; i >= 0; i--)); do eval "${undo[i]}"; done' EXIT
# Every failure is told as it is found, and the release fails at the end, so
# that one run tells all that is wrong.
fail() {
    echo "FAIL $*"
    failed=1
}

rm -rf dist
mkdir dist
for build in "${builds[@]}"; do
    read -r preset arch <<<"$build"
    if ! log=$(QMARCH_ARCH=$arch cmake --build --preset "$preset" -j2 --target qmarch qmarch-midi 2>&1) ||
        ! log=$(QMARCH_ARCH=$arch cpack --preset "$preset" 2>&1); then
        fail "building $build:" "$(tail -n 20 <<<"$log")"
        continue
    fi
    cp "$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$log")" dist/
done
if log=$(cmake --build --preset web 2>&1); then
    cp build-web/qmarch.html dist/
else
    fail "building the page:" "$(tail -n 20 <<<"$log")"
fi
(cd dist && sha256sum -- * >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)

# Prints each flag that some source of a program was compiled without.
compiled_without() { # build-folder program flag...
    local commands flag
    commands=$(grep "\"command\": .* CMakeFiles/$2\\.dir/src/" "$1/compile_commands.json")
    shift 2
    for flag; do
        ! grep -v -q -- " $flag " <<<"$commands" || echo "$flag"
    done
}

# What each program must do with the example, in an empty root or under
# wine, in a folder that holds it: its arguments, and the file its output
# must equal (the listing with Windows line ends made Unix ones).
declare -A example=([qmarch]="tune.snd examples/tune.txt" [qmarch-midi]="-o - tune.snd examples/tune.mid")
# Runs a program on the example with the arguments example gives; fails
# unless its output equals the file it names.
gives_example() { # program run...
    local program=$1 args want
    shift
    read -r -a args <<<"${example[$program]}"
    want=${args[-1]}
    unset 'args[-1]'
    "$@" "${args[@]}" >"$scratch/out" 2>"$scratch/err" </dev/null || return 1
    [ "$want" != examples/tune.txt ] || sed -i 's/\r$//' "$scratch/out"
    cmp -s "$scratch/out" "$top/$want"
}

for row in "${linux[@]}"; do
    read -r arch _ qemu linking machine <<<"$row"
    tarball=$(compgen -G "dist/qmarch-*-linux-$arch.tar.gz") || continue
    name=$(basename "$tarball" .tar.gz)
    tar -xzf "dist/$name.tar.gz" -C "$scratch"
    contents=$(cd "$scratch" && find "$name" -type f | LC_ALL=C sort | tr '\n' ' ')
    [ "$contents" = "$name/LICENSE $name/qmarch $name/qmarch-midi $name/qmarch-midi.1 $name/qmarch.1 " ] ||
        fail "$name holds: $contents"
    root=$scratch/root-$arch
    mkdir "$root"
    cp examples/tune.snd "$root/"
    emulator=()
    if [ "$arch" != "$(uname -m)" ]; then
        cp "$(command -v "qemu-$qemu-static")" "$root/"
        emulator=("/qemu-$qemu-static")
    fi
    for program in qmarch qmarch-midi; do
        path=$scratch/$name/$program
        headers=$(readelf -hlS "$path")
        grep -q "Machine: *$machine\$" <<<"$headers" || fail "$name: $program is not a program for $machine"
        ! grep -qE '\.symtab|INTERP' <<<"$headers" || fail "$name: $program is not stripped, or not static"
        if [ "$linking" = static-pie ]; then
            grep -q 'Type: *DYN' <<<"$headers" || fail "$name: $program is not position-independent"
        fi
        # hardening-check sees relro in any program, and immediate binding in a
        # static-pie (a static program binds everything before it starts). It
        # reads only dynamic symbols, so the stack protector and the rest are
        # read from the compile commands.
        checks=$(hardening-check "$path" 2>/dev/null || true)
        grep -q 'Read-only relocations: yes' <<<"$checks" || fail "$name: $program's relocations not read-only"
        if [ "$linking" = static-pie ]; then
            grep -q 'Immediate binding: yes' <<<"$checks" || fail "$name: $program has no immediate binding"
        fi
        flags=(-fstack-protector-strong -D_FORTIFY_SOURCE=2 -Werror=format-security -fstack-clash-protection)
        case $arch in x86_64 | i686) flags+=(-fcf-protection) ;; esac
        notflags=$(compiled_without "build-linux-$arch" "$program" "${flags[@]}")
        [ -z "$notflags" ] || fail "$name: $program compiled without ${notflags//$'\n'/ }"
        cp "$path" "$root/"
        if ! gives_example "$program" chroot "$root" "${emulator[@]}" "/$program"; then
            fail "$name: $program does not give what it should from the example"
        else
            echo "ok   $name: $program: $machine, $linking, stripped, hardened; right from the example in an empty root"
        fi
    done
done

# The 32-bit wine loader is a program for 32-bit x86. Where the kernel cannot
# run such programs itself, binfmt_misc hands them to qemu-i386; what this
# sets up is taken down when the release ends. Some machines start no 32-bit
# Windows program even so (wine under qemu-i386 cannot map the memory Windows
# programs expect): a program of the release's own that only returns 0, built by
# the same compiler, tells whether this machine can, and why not in `why`.
run_i386() {
    local binfmt=/proc/sys/fs/binfmt_misc greeting=$scratch/greet32
    if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
        if [ ! -e $binfmt/register ]; then
            mount -t binfmt_misc binfmt_misc $binfmt 2>/dev/null || {
                why="binfmt_misc cannot be mounted here, so qemu-i386 cannot run 32-bit x86 programs"
                return 1
            }
            undo+=("umount $binfmt")
        fi
        if [ ! -e $binfmt/qmarch-i386 ]; then
            # The ELF header of a 32-bit x86 program; F: qemu is opened now, so it
            # serves in any root.
            printf '%s' ':qmarch-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$(command -v qemu-i386-static)"':F' >$binfmt/register
            undo+=("echo -1 >$binfmt/qmarch-i386")
        fi
    fi
    printf 'int main(void) { return 0; }\n' >"$greeting.c"
    i686-w64-mingw32-gcc -o "$greeting.exe" "$greeting.c"
    if ! timeout 600 /usr/lib/wine/wine "$greeting.exe" >"$greeting.out" 2>&1 </dev/null; then
        why="this machine starts no 32-bit Windows program under wine, not even one that only returns 0 ($(grep -m1 . "$greeting.out" || echo "wine said nothing"))"
        return 1
    fi
}

# Each program runs in a 64-bit prefix of its preset's own: its services run
# natively, so only the 32-bit program itself runs under emulation (about a
# minute), and the prefix of a 32-bit program is made once 32-bit programs
# can run.
export WINEDEBUG=-all
for row in "${windows[@]}"; do
    read -r preset suffix arch format loader characteristics <<<"$row"
    export WINEPREFIX=$PWD/build-$preset/wineprefix
    zip=$(compgen -G "dist/qmarch-*-$suffix.zip") || continue
    name=$(basename "$zip" .zip)
    mkdir "$scratch/$preset"
    (cd "$scratch/$preset" && cmake -E tar xf "$OLDPWD/dist/$name.zip")
    contents=$(cd "$scratch/$preset" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
    files=(LICENSE.txt qmarch-midi.exe qmarch-midi.txt qmarch.exe qmarch.txt)
    [ "$contents" = "$(printf "./$name/%s " "${files[@]}")" ] || fail "$name holds: $contents"
    for text in LICENSE.txt qmarch.txt qmarch-midi.txt; do
        [ "$(grep -c $'\r$' "$scratch/$preset/$name/$text")" = "$(wc -l <"$scratch/$preset/$name/$text")" ] ||
            fail "$name: $text has lines that do not end in CR LF"
    done
    runs=yes
    if [ "$loader" = wine ] && ! run_i386; then
        # Everything else about the zip is still checked.
        echo "skip $name: its programs not run: $why"
        runs=
    fi
    cp examples/tune.snd "$scratch/$preset/"
    for program in qmarch qmarch-midi; do
        path=$scratch/$preset/$name/$program.exe
        # Each output is read whole before it is searched: a search that stops at
        # its first match would end objdump by SIGPIPE, and fail the pipeline.
        objdump=$arch-w64-mingw32-objdump
        grep -q "file format $format\$" <<<"$("$objdump" -f "$path")" || fail "$name: $program.exe is not $format"
        ! grep -q '\.debug' <<<"$("$objdump" -h "$path")" || fail "$name: $program.exe is not stripped"
        private=$("$objdump" -p "$path")
        for flag in $characteristics; do
            grep -qw "$flag" <<<"$private" || fail "$name: $program.exe has no $flag"
        done
        # The zip's program is stripped, so the protector is looked for in the build.
        symbols=$("$arch-w64-mingw32-nm" "build-$preset/$program.exe")
        grep -q '_stack_chk_fail$' <<<"$symbols" || fail "$name: $program.exe has no stack protector"
        [ -n "$runs" ] || continue
        if ! (cd "$scratch/$preset" && gives_example "$program" "/usr/lib/wine/$loader" "$path"); then
            fail "$name: $program.exe does not give what it should from the example" "$(head -c 500 "$scratch/err")"
        else
            echo "ok   $name: $program.exe: $format, stripped, $characteristics, stack protector; right from the example"
        fi
    done
done
# Nothing the page loads comes from elsewhere: no element names a source, and
# the programs are inside, packed by gzip (base64 of its first bytes: H4sI):
# their script, and their WebAssembly (its first bytes, "\0asm" and version 1).
packed=$(mktemp -d)
printf '\0asm\1\0\0\0' >"$packed/magic"
parts=0 script=0 wasm=0
while read -r part; do
    parts=$((parts + 1))
    printf '%s' "$part" | base64 -d | gzip -dc >"$packed/$parts" || continue
    if grep -q 'var Qmarch = ' "$packed/$parts"; then script=1; fi
    if head -c 8 "$packed/$parts" | cmp -s - "$packed/magic"; then wasm=1; fi
done < <(grep -o '"H4sI[A-Za-z0-9+/=]*"' dist/qmarch.html | tr -d '"')
rm -rf "$packed"
if grep -qiE '<(script|link|img|iframe)[^>]* (src|href)=' dist/qmarch.html || [ "$script$wasm" != 11 ]; then
    fail "qmarch.html: not one self-contained page"
else
    echo "ok   qmarch.html: $(wc -c <dist/qmarch.html) bytes, self-contained, $parts parts packed"
fi
[ "$failed" = 0 ] || exit 1
echo "dist/: $(cd dist && echo *)"
