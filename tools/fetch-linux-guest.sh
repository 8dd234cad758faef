#!/bin/sh
# Fetches what the Linux tier boots: the Debian kernel that linux-image-amd64
# depends on and busybox-static, each unpacked from its package into DIR
# (default /var/cache/cdrwflash-linux; the tier reads CDRW_LINUX_GUEST).
set -eu
dir=${1:-${CDRW_LINUX_GUEST:-/var/cache/cdrwflash-linux}}
kernel=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ { print $2; exit }')
if [ -z "$kernel" ]; then
    echo "fetch-linux-guest: apt-cache names no kernel for linux-image-amd64 (apt-get update?)" >&2
    exit 1
fi
if [ -d "$dir/kernel/lib/modules" ] && [ -e "$dir/busybox/bin/busybox" ] &&
    [ "$(cat "$dir/package" 2>/dev/null)" = "$kernel" ]; then
    echo "fetch-linux-guest: $kernel already in $dir"
    exit 0
fi
rm -rf "$dir/debs" "$dir/kernel" "$dir/busybox"
mkdir -p "$dir/debs"
(cd "$dir/debs" && apt-get download "$kernel" busybox-static)
dpkg-deb -x "$dir"/debs/linux-image-*.deb "$dir/kernel"
dpkg-deb -x "$dir"/debs/busybox-static_*.deb "$dir/busybox"
rm -rf "$dir/debs"
echo "$kernel" > "$dir/package"
echo "fetch-linux-guest: $kernel and busybox-static in $dir"
