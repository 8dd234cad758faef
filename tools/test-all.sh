#!/bin/sh
# Builds and runs every test: the host build, the same with AddressSanitizer
# and UndefinedBehaviorSanitizer, the host build with g++ at -O2 and -O3, the
# utility alone without GoogleTest, the bare-metal and DOS builds with their
# QEMU and Bochs tiers and the DOSBox and DOSBox-X tiers, and the short runs
# of the fuzz targets; last the release, from the pc and dos builds above.
set -eu
cd "$(dirname "$0")/.."
for preset in default asan gcc-o2 gcc-o3 no-tests pc dos fuzz release; do
    echo "=== $preset"
    cmake --workflow --preset "$preset"
    if [ "$preset" = no-tests ]; then
        # The README's first run, on the build that has no test to run.
        out=$(build/no-tests/cdrwflash 2>/dev/null)
        case "$out" in
        *"New firmware upgrade successfully."*) echo "no-tests: the utility upgrades the default drive" ;;
        *)
            printf '%s\n' "$out"
            echo "no-tests: the utility did not upgrade the default drive" >&2
            exit 1
            ;;
        esac
    fi
done
