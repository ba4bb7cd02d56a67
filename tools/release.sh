#!/bin/bash
# Makes the downloads: the Linux tarball (a static program that runs on any
# distribution) and the Windows zip, in dist/ with a SHA256SUMS file beside
# them. Then checks the tarball's program: static, position-independent and
# stripped, and, unpacked into an empty root that holds nothing but it and
# the example, it lists the example exactly.
# Usage: tools/release.sh   (needs root for the chroot, and Debian's g++,
# cmake, mingw-w64 and groff-base)
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in linux windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j2 >/dev/null
    cpack --preset "$preset" >/dev/null
done
rm -rf dist
mkdir dist
cp build-linux/qmarch-*-linux-*.tar.gz build-win/qmarch-*-win*.zip dist/
(cd dist && sha256sum -- * >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tar -xzf dist/qmarch-*-linux-*.tar.gz -C "$scratch"
mkdir "$scratch/root"
cp "$scratch"/qmarch-*/qmarch examples/tune.snd "$scratch/root/"
chroot "$scratch/root" /qmarch /tune.snd | cmp - examples/tune.txt
# Position-independent, with no symbols left and no interpreter to load it.
headers=$(readelf -hlS "$scratch/root/qmarch")
if ! grep -q 'Type: *DYN' <<<"$headers" || grep -qE '\.symtab|INTERP' <<<"$headers"; then
    echo "the tarball's qmarch is not a stripped static-pie program" >&2
    exit 1
fi
echo "dist/: $(cd dist && echo *); the tarball's program lists the example in an empty root"
