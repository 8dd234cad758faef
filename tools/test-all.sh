#!/bin/sh
# Builds and runs every test: the host build, the same with AddressSanitizer
# and UndefinedBehaviorSanitizer, and the bare-metal and DOS builds with their
# QEMU and DOSBox tiers, and the short runs of the fuzz targets.
set -eu
cd "$(dirname "$0")/.."
for preset in default asan pc dos fuzz; do
    echo "=== $preset"
    cmake --workflow --preset "$preset"
done
