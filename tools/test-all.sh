#!/bin/sh
# Builds and runs every test: each workflow preset of CMakePresets.json that
# has a test step, and prints each preset's time and the total. The presets
# run in two lanes side by side (tools/presets.py lanes), each in its order:
# the builds that give dist/ a program, then the release, which takes them
# (packaging/README.md); and the host builds. On two cores that keeps both
# busy where one build alone leaves one idle (a guest under TCG, a
# configure, the release's own checks). Each preset's output is shown whole
# when it ends, and stays in build/test-all/PRESET.log. The presets'
# displayName says what each builds and tests; no-tests has no test step,
# the release's host build is the same one.
# --quick runs default and asan alone, one after the other: a developer's
# loop.
# A new preset is a workflow in CMakePresets.json (and a line in `after` if
# it needs a check of its own); a new tier is a test in a preset's build.
set -eu
cd "$(dirname "$0")/.."

case "${1:-}" in
--quick) lanes="default asan" ;;
"") lanes=$(python3 tools/presets.py lanes) ;;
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

logs=build/test-all
rm -rf "$logs"
mkdir -p "$logs"

# A heading and a log, whole: the other lane waits for the end of it.
show() {
    until mkdir "$logs/.showing" 2>/dev/null; do
        sleep 1
    done
    echo "$1"
    cat "$2"
    rmdir "$logs/.showing"
}

# One preset: its workflow and its own check, its output in its log, shown
# whole when it ends; its time in $logs/PRESET.time.
run_preset() {
    preset=$1
    log=$logs/$preset.log
    began=$(date +%s)
    lack=$(missing "$preset")
    if [ -n "$lack" ]; then
        if [ "${CI:-}" = true ]; then
            echo "=== $preset: $lack" >&2
            return 1
        fi
        echo "=== $preset skipped: $lack"
        echo "skipped" >"$logs/$preset.time"
        return 0
    fi
    if { cmake --workflow --preset "$preset" && after "$preset"; } >"$log" 2>&1; then
        ok=true
    else
        ok=false
    fi
    took=$(($(date +%s) - began))
    show "=== $preset ($took s)" "$log"
    if ! $ok; then
        echo "=== $preset failed after $took s (its output: $log)" >&2
        return 1
    fi
    echo "$took s" >"$logs/$preset.time"
}

# A lane stops at its first failure; the other lane runs on to its end.
run_lane() {
    for preset in "$@"; do
        run_preset "$preset" || return 1
    done
}

start=$(date +%s)
pids=""
# shellcheck disable=SC2086 # a lane is its presets' words
for lane in $(printf '%s\n' "$lanes" | tr ' ' ','); do
    (IFS=,; run_lane $lane) &
    pids="$pids $!"
done
failed=false
for pid in $pids; do
    wait "$pid" || failed=true
done
echo "=== times"
for preset in $(printf '%s\n' "$lanes" | tr ' ' '\n'); do
    [ -f "$logs/$preset.time" ] && echo "  $preset $(cat "$logs/$preset.time")"
done
echo "  total $(($(date +%s) - start)) s"
if $failed; then
    exit 1
fi
