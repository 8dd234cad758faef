#!/bin/sh
# Builds and runs every test: the host build, the same with AddressSanitizer
# and UndefinedBehaviorSanitizer, the host build with g++ at -O2 and -O3, the
# utility alone without GoogleTest, the bare-metal and DOS builds with their
# QEMU and Bochs tiers and the DOSBox and DOSBox-X tiers, the Windows build
# with its Wine tier, and the short runs of the fuzz targets; last the
# release, from the pc and dos builds above.
set -eu
cd "$(dirname "$0")/.."
for preset in default asan gcc-o2 gcc-o3 no-tests pc dos windows fuzz release; do
    echo "=== $preset"
    if [ "$preset" = windows ] && ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
        if [ "${CI:-}" = true ]; then
            echo "windows: no mingw-w64 cross compiler (g++-mingw-w64-x86-64)" >&2
            exit 1
        fi
        echo "windows: skipped, no mingw-w64 cross compiler (g++-mingw-w64-x86-64)"
        continue
    fi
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
