#!/bin/bash
# A fuzz campaign over every target the fuzz build makes: HOURS in all, the
# targets one after another with an equal share of it, each on JOBS workers
# (default: the processor count), nice 19, from its committed seeds and the
# inputs of earlier campaigns (build/fuzz-campaign/TARGET/corpus). Then each
# target's new inputs are merged into its committed corpus (fuzz/corpus/
# TARGET; -merge=1 adds only inputs that bring new coverage), and one line per
# target says what it did. Findings stay in build/fuzz-campaign/TARGET/
# findings. The targets and their options are the build's own list,
# build/fuzz-fast/fuzz/campaign_targets.txt (fuzz/CMakeLists.txt), so a new
# target joins with no edit here.
#
#   cmake --preset fuzz-fast && cmake --build --preset fuzz-fast
#   tools/fuzz-campaign.sh HOURS [JOBS]
#
# CDRW_FUZZ_BUILD names another build folder (default build/fuzz-fast);
# CDRW_FUZZ_ONLY="TARGET ..." runs only those of the list, HOURS shared among
# them.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || ! $1 =~ ^[0-9]+([.][0-9]+)?$ ]] ||
    [[ $# -eq 2 && ! $2 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 HOURS [JOBS]   (HOURS in all, e.g. 0.5; JOBS workers per target)" >&2
    exit 2
fi
hours=$1
jobs=${2:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CDRW_FUZZ_BUILD:-$root/build/fuzz-fast}
list=$build/fuzz/campaign_targets.txt
if [[ ! -f $list ]]; then
    echo "$0: no $list: build first (cmake --preset fuzz-fast && cmake --build --preset fuzz-fast)" >&2
    exit 2
fi
work=$root/build/fuzz-campaign
targets=$(awk -v only=" ${CDRW_FUZZ_ONLY:-} " 'NF && (only ~ /^ *$/ || index(only, " " $1 " "))' "$list")
if [[ -z $targets ]]; then
    echo "$0: none of the targets \"${CDRW_FUZZ_ONLY:-}\" in $list" >&2
    exit 2
fi
count=$(grep -c . <<<"$targets")
seconds=$(awk -v h="$hours" -v n="$count" 'BEGIN { s = int(h * 3600 / n); print (s > 0 ? s : 1) }')

# A crash, a time-out, a leak or running out of memory; libFuzzer's slow
# units (more than 10 s) are kept beside them but are none.
findings_in() {
    find "$1" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \) |
        wc -l
}

summary=()
while read -r target options; do
    [[ -n $target ]] || continue
    program=$build/fuzz/fuzz_$target
    seeds=$root/fuzz/corpus/$target
    dir=$work/$target
    mkdir -p "$dir/corpus" "$dir/findings" "$dir/logs" "$seeds"
    rm -f "$dir"/logs/fuzz-*.log
    found_before=$(findings_in "$dir/findings")
    inputs_before=$(find "$dir/corpus" -type f | wc -l)
    seeds_before=$(find "$seeds" -type f | wc -l)
    # shellcheck disable=SC2086 # the options are words
    (cd "$dir/logs" && nice -n 19 "$program" -jobs="$jobs" -workers="$jobs" \
        -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$dir/findings/" $options "$dir/corpus" "$seeds" \
        >"$dir/logs/campaign.log" 2>&1) || true
    # shellcheck disable=SC2086
    nice -n 19 "$program" -merge=1 -timeout=30 -rss_limit_mb=4096 $options "$seeds" \
        "$dir/corpus" >"$dir/logs/merge.log" 2>&1 || true
    executions=$(cat "$dir"/logs/fuzz-*.log 2>/dev/null |
        awk '/stat::number_of_executed_units/ { n += $2 } END { print n + 0 }')
    inputs=$(($(find "$dir/corpus" -type f | wc -l) - inputs_before))
    merged=$(($(find "$seeds" -type f | wc -l) - seeds_before))
    findings=$(($(findings_in "$dir/findings") - found_before))
    line=$(awk -v t="$target" -v e="$executions" -v s="$seconds" -v j="$jobs" -v i="$inputs" \
        -v m="$merged" -v f="$findings" 'BEGIN {
            printf "%s: %d executions in %d s on %d workers (%.0f exec/s per worker), %d new inputs, %d merged into fuzz/corpus/%s, %d findings",
                t, e, s, j, e / s / j, i, m, t, f }')
    echo "$line"
    summary+=("$line")
done <<<"$targets"

echo
echo "fuzz campaign, $hours h in all, $jobs workers per target (findings and slow units: build/fuzz-campaign/TARGET/findings):"
printf '%s\n' "${summary[@]}"
