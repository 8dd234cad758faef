#!/bin/sh
# Assembles the release folder DIST from the release build BUILD, whose host
# programs come as NAME=PATH, and from the builds of the presets that give
# dist/ a program (CMakePresets.json, vendor cdrwflash.dist), each built with
# its own preset in its own folder, as a user builds it. Then the Debian
# package of BUILD and SHA256SUMS over all of it (packaging/README.md).
#   tools/make-release.sh BUILD DIST NAME=PATH...
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 3 ]; then
    echo "usage: tools/make-release.sh BUILD DIST NAME=PATH..." >&2
    exit 2
fi
build=$1
dist=$2
shift 2

fail() {
    echo "make-release: $*" >&2
    exit 1
}

# A tool the release needs, with the Debian package that brings it.
require() {
    command -v "$1" >/dev/null || fail "$1 not found; the release needs it (Debian: $2)"
}
require clang clang
require ld.lld lld
require grub-mkrescue "grub-pc-bin grub-common"
require xorriso xorriso
require mformat mtools
require dpkg-deb dpkg
require dpkg-shlibdeps dpkg-dev
require x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64

staging=$build/dist-staging
rm -rf "$staging"
mkdir -p "$staging"
for program in "$@"; do
    cp "${program#*=}" "$staging/${program%%=*}"
done

# Found by name, wherever the preset's build puts it; copies that its test
# runs made below a tests folder do not count.
python3 "$source_dir/tools/presets.py" dist | while read -r preset name; do
    (cd "$source_dir" && cmake --preset "$preset" && cmake --build --preset "$preset") ||
        fail "the $preset preset did not build; $name cannot be made"
    built=$(find "$source_dir/build/$preset" -path '*/tests' -prune -o -type f -name "$name" -print)
    [ "$(printf '%s\n' "$built" | grep -c .)" = 1 ] ||
        fail "the $preset build has not one file named $name: $built"
    cp "$built" "$staging/$name"
done

rm -rf "$build/package"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake) || fail "cpack made no Debian package"
for package in "$build"/package/*.deb; do
    [ -f "$package" ] || fail "cpack made no Debian package"
    cp "$package" "$staging/"
done

# A new folder each time, so that nothing of an older release stays in it.
(cd "$staging" && LC_ALL=C find . -type f | sed 's|^\./||' | LC_ALL=C sort |
    xargs sha256sum >"$build/SHA256SUMS")
mv "$build/SHA256SUMS" "$staging/SHA256SUMS"
rm -rf "$dist"
mv "$staging" "$dist"
echo "make-release: $dist"
