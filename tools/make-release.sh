#!/bin/sh
# Assembles the release folder DIST from the release build BUILD, whose host
# programs come as NAME=PATH, and from the builds of the presets that give
# dist/ their files (CMakePresets.json, vendor cdrwflash.dist), each built with
# its own preset in its own folder, as a user builds it. The programs are
# stripped, their debug information kept in DIST/debug/; then the Debian
# package of BUILD and SHA256SUMS over all of it. Every file depends on the
# commit alone: its time is SOURCE_DATE_EPOCH, the commit's unless set
# (packaging/README.md). --host-only leaves the other presets' programs out:
# the release's test of its own reproducibility makes the host part twice.
#   tools/make-release.sh [--host-only] BUILD DIST NAME=PATH...
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
host_only=false
if [ "${1:-}" = --host-only ]; then
    host_only=true
    shift
fi
if [ $# -lt 3 ]; then
    echo "usage: tools/make-release.sh [--host-only] BUILD DIST NAME=PATH..." >&2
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
require faketime faketime
require git git
require objcopy binutils
require dpkg-deb dpkg
require dpkg-shlibdeps dpkg-dev
require x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64
require x86_64-w64-mingw32-objcopy binutils-mingw-w64-x86-64

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct) ||
        fail "no SOURCE_DATE_EPOCH and no commit to take it from"
fi
export SOURCE_DATE_EPOCH
# CPack's package takes its folders' modes from the disk: Debian's, whatever
# the builder's umask.
umask 022

staging=$build/dist-staging
rm -rf "$staging" "$build/debug" "$build/package" "$build/_CPack_Packages"
mkdir -p "$staging/debug"

# NAME from PROGRAM, stripped, its debug information into debug/.
strip_into() {
    cmake -DPROGRAM="$2" -DOUTPUT="$staging/$1" -DDEBUG_DIR="$staging/debug" \
        ${3:+-DOBJCOPY="$3"} -P "$source_dir/packaging/strip.cmake"
}
for program in "$@"; do
    strip_into "${program%%=*}" "${program#*=}"
done

# Found by name, wherever the preset's build puts it; copies do not count:
# those its test runs made below a tests folder, and the ISO's file tree
# (iso/, which holds the kernel once more). A preset's build that exists
# configures itself again when it must; one that gives several files is
# built once.
built_presets=" "
$host_only || python3 "$source_dir/tools/presets.py" dist | while read -r preset name; do
    case "$built_presets" in
    *" $preset "*) ;;
    *)
        (cd "$source_dir" && { [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset"; } &&
            cmake --build --preset "$preset") ||
            fail "the $preset preset did not build; $name cannot be made"
        built_presets="$built_presets$preset "
        ;;
    esac
    built=$(find "$source_dir/build/$preset" \( -path '*/tests' -o -path '*/iso' \) -prune -o \
        -type f -name "$name" -print)
    [ "$(printf '%s\n' "$built" | grep -c .)" = 1 ] ||
        fail "the $preset build has not one file named $name: $built"
    case "$name" in
    *.exe) strip_into "$name" "$built" x86_64-w64-mingw32-objcopy ;;
    *) cp "$built" "$staging/$name" ;;
    esac
done

# The Windows user's download: the stripped program, its README.txt and the
# licence, dated as the rest of the release.
if ! $host_only; then
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    [ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
    python3 "$source_dir/ports/windows/make_zip.py" --exe "$staging/cdrwflash-win.exe" \
        --readme "$source_dir/ports/windows/README.txt" --licence "$source_dir/LICENSE" \
        --output "$staging/cdrwflash-win-$version.zip" ||
        fail "cdrwflash-win-$version.zip could not be made"
fi

# The package's programs are stripped by packaging/strip.cmake as well; their
# debug files join the others (the same program gives the same file).
(cd "$build" && cpack -G DEB --config CPackConfig.cmake) || fail "cpack made no Debian package"
for package in "$build"/package/*.deb; do
    [ -f "$package" ] || fail "cpack made no Debian package"
    cp "$package" "$staging/"
done
cp -R "$build/debug/." "$staging/debug/"

(cd "$staging" && LC_ALL=C find . -type f | sed 's|^\./||' | LC_ALL=C sort |
    xargs sha256sum >"$build/SHA256SUMS")
mv "$build/SHA256SUMS" "$staging/SHA256SUMS"
# A new folder each time, so that nothing of an older release stays in it.
rm -rf "$dist"
mv "$staging" "$dist"
echo "make-release: $dist"
