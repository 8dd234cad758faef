#!/bin/sh
# Two releases of one commit must be the same bytes: the commit cloned twice,
# into two folders of different depth, `cmake --workflow --preset release`
# run in each one after the other (so at different times, and the second
# with another time zone, locale and umask), then their SHA256SUMS compared.
# A manual check (packaging/README.md): it builds every preset twice.
#   tools/check-reproducible.sh [COMMIT]
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$source_dir" rev-parse "${1:-HEAD}")
work=$(mktemp -d "${TMPDIR:-/tmp}/cdrw-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT

release() {
    git clone -q --no-checkout "$source_dir" "$1"
    git -C "$1" checkout -q "$commit"
    (cd "$1" && cmake --workflow --preset release) >"$1.log" 2>&1 || {
        tail -40 "$1.log" >&2
        echo "check-reproducible: the release in $1 failed" >&2
        exit 1
    }
}
release "$work/first"
sleep 2
(TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 && export TZ LC_ALL && umask 077 &&
    release "$work/second/a/deeper/folder")
if ! diff -u "$work/first/dist/SHA256SUMS" "$work/second/a/deeper/folder/dist/SHA256SUMS"; then
    echo "check-reproducible: the two releases of $commit differ" >&2
    exit 1
fi
cat "$work/first/dist/SHA256SUMS"
echo "check-reproducible: two releases of $commit, the same SHA256SUMS"
