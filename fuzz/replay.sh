#!/bin/sh
# Replays every committed input of every target once and records what each
# run showed (transcript, exit status, emulated time, drive events, the
# drives' programmings and commits), one file per target, so that a change
# meant to keep the corpus's meaning can be held against the record made
# before it:
#
#     fuzz/replay.sh build/fuzz-fast before/    (on the code before)
#     fuzz/replay.sh build/fuzz-fast after/     (on the code after)
#     diff -r before/ after/
#
# A broken promise aborts the target: the record then ends at that input and
# the script fails.
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR RECORD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
record=$2
corpus=$(cd "$(dirname "$0")" && pwd)/corpus
mkdir -p "$record"
status=0
for target in drive files operator plan; do
    # Sorted, so that the runs of one process follow each other in a fixed order.
    inputs=$(find "$corpus/$target" -type f | LC_ALL=C sort)
    # Without leak detection every input runs once: the sanitizer build runs
    # an input again when its mallocs and frees do not pair up.
    # shellcheck disable=SC2086 # one argument per input; the names are hashes
    if ! CDRW_FUZZ_SHOW=1 "$build/fuzz/fuzz_$target" -detect_leaks=0 $inputs \
        >"$record/$target.log" 2>&1; then
        echo "fuzz_$target: a run failed; see $record/$target.log" >&2
        status=1
    fi
    # libFuzzer's own lines carry host times, seeds and addresses.
    grep -v -e '^INFO: ' -e '^Executed ' -e '^\*\*\*' -e ': Running [0-9]* inputs' \
        "$record/$target.log" | sed "s|^Running: $corpus/|Running: |" >"$record/$target.txt"
    [ $status -ne 0 ] || rm "$record/$target.log"
    echo "fuzz_$target: $(grep -c '^Running: ' "$record/$target.txt") inputs replayed"
done
exit $status
