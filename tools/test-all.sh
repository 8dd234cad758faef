#!/bin/sh
# Builds and runs every test: each workflow preset of CMakePresets.json that
# has a test step, one after another in the file's order, and prints each
# preset's time and the total. The release comes last: its dist/ takes the
# programs of the cross presets' builds (packaging/README.md). The presets'
# displayName says what each builds and tests; no-tests has no test step,
# the release's host build is the same one.
# --quick runs default and asan alone: a developer's loop.
# A new preset is a workflow in CMakePresets.json (and a line in `after` if
# it needs a check of its own); a new tier is a test in a preset's build.
set -eu
cd "$(dirname "$0")/.."

presets=$(python3 tools/presets.py tests)
case "${1:-}" in
--quick) presets="default asan" ;;
"") ;;
*)
    echo "usage: tools/test-all.sh [--quick]" >&2
    exit 2
    ;;
esac

# ctest runs as many tests at once as the machine has cores, unless told.
if [ -z "${CTEST_PARALLEL_LEVEL:-}" ]; then
    CTEST_PARALLEL_LEVEL=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
    export CTEST_PARALLEL_LEVEL
fi

# A preset whose toolchain the machine lacks: skipped with the package to
# install, a failure under CI=true, as a tier whose emulator is missing.
missing() {
    case "$1" in
    windows)
        command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
            echo "no mingw-w64 cross compiler (Debian: g++-mingw-w64-x86-64)"
        ;;
    esac
}

# What a preset checks beyond its workflow.
after() {
    case "$1" in
    release)
        # The README's first run, on the build that has no GoogleTest.
        out=$(build/release/cdrwflash 2>/dev/null) || true
        case "$out" in
        *"New firmware upgrade successfully."*) echo "release: the utility upgrades the default drive" ;;
        *)
            printf '%s\n' "$out"
            echo "release: the utility did not upgrade the default drive" >&2
            return 1
            ;;
        esac
        ;;
    esac
}

times=""
start=$(date +%s)
for preset in $presets; do
    echo "=== $preset"
    began=$(date +%s)
    lack=$(missing "$preset")
    if [ -n "$lack" ]; then
        if [ "${CI:-}" = true ]; then
            echo "=== $preset: $lack" >&2
            exit 1
        fi
        echo "=== $preset skipped: $lack"
        continue
    fi
    if ! { cmake --workflow --preset "$preset" && after "$preset"; }; then
        echo "=== $preset failed after $(($(date +%s) - began)) s" >&2
        exit 1
    fi
    times="$times  $preset $(($(date +%s) - began)) s
"
done
printf '=== times\n%s  total %s s\n' "$times" "$(($(date +%s) - start))"
