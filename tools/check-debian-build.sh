#!/bin/sh
# The Debian package as a distribution builds it: `dpkg-buildpackage -us -uc
# -b` in a clean clone of the commit, with Debian's packages alone. Then it
# must install (dpkg's dry run against this machine, and a real install into
# a root of its own), its programs answer --version and pass hardening-check,
# its cdrwfw makes a bootable ISO with its stripped kernel, lintian explains
# every tag as the release's package does, and it holds the files of the
# release's CPack package (dist/, when made). A manual check
# (packaging/README.md): it builds the host programs and the kernel once more.
#   tools/check-debian-build.sh [COMMIT]
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
work=$(mktemp -d "${TMPDIR:-/tmp}/cdrw-debian-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-debian-build: $*" >&2
    exit 1
}

git clone -q --no-checkout "$source_dir" "$work/cdrwflash"
git -C "$work/cdrwflash" checkout -q "$(git -C "$source_dir" rev-parse "$commit")"
(cd "$work/cdrwflash" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 || {
    tail -40 "$work/build.log" >&2
    fail "dpkg-buildpackage failed"
}
version=$(cd "$work/cdrwflash" && dpkg-parsechangelog -S Version)
package=$(find "$work" -maxdepth 1 -name "cdrwflash_${version}_*.deb")
echo "built: $(find "$work" -maxdepth 1 -name '*.deb' -printf '%f ')"

dpkg --dry-run -i "$package" >/dev/null || fail "$package does not install on this machine"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root's own package database has no C library: its dependencies are
# what the dry run above checked.
dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root \
    -i "$package" >/dev/null || fail "$package does not install into $root"
for program in cdrwflash cdrwflash-sg cdrwfw; do
    "$root/usr/bin/$program" --version || fail "the installed $program does not run"
done
# Debian 12's C library start files carry no control-flow marks, so no
# program linked there passes that check (packaging/README.md).
hardening-check --nocfprotection "$root"/usr/bin/* || fail "hardening-check"
# The kernel, stripped by debian/rules, still takes a firmware file: the
# installed cdrwfw makes an ISO with it.
kernel=$(readlink -f "$root/usr/lib/cdrwflash/cdrwflash.elf")
readelf -S "$kernel" | grep -q '\.symtab' && fail "$kernel is not stripped"
(cd "$work" && "$root/usr/bin/cdrwfw" sample -o image.bin >/dev/null &&
    "$root/usr/bin/cdrwfw" seal --payload image.bin --id "AB3C " -o FW.BIN >/dev/null &&
    "$root/usr/bin/cdrwfw" bootimage FW.BIN -o fw.iso) | grep -F "boots the utility from $kernel;" ||
    fail "the installed cdrwfw bootimage makes no ISO with $kernel"

accepted=$(grep -v '^#' "$source_dir/packaging/lintian-accepted.txt" | cut -d' ' -f1 | paste -sd,)
lintian --display-info --pedantic --display-experimental --suppress-tags "$accepted" \
    --fail-on error,warning,info,pedantic,experimental "$package" ||
    fail "lintian reports tags that packaging/lintian-accepted.txt does not explain"

listing() {
    dpkg-deb -c "$1" | grep -v '^d' | awk '{print $NF}' | sort
}
for cpack in "$source_dir"/dist/cdrwflash_"$version"_*.deb; do
    [ -f "$cpack" ] || {
        echo "no dist/: the file lists are not compared (run the release first)"
        break
    }
    listing "$package" >"$work/debian.txt"
    listing "$cpack" >"$work/cpack.txt"
    diff -u "$work/cpack.txt" "$work/debian.txt" ||
        fail "the two packages install different files"
    echo "the package holds the files of $(basename "$cpack")"
done
echo "check-debian-build: $(basename "$package") builds from a clean clone, installs, runs, is hardened"
