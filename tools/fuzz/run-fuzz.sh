#!/bin/bash
# Runs every fuzz target (or the ones named) for a bounded time over the seed corpus.
# Usage: run-fuzz.sh <build folder> <seconds per target> [parallel runs] [target ...]
# Each target keeps what it finds new in <build>/fuzz-corpus/<target> and writes a crashing
# input to <build>/fuzz-findings/<target>-*; any finding makes the script fail. Leaks of outside
# libraries that are not ours to mend are listed, with their reasons, in lsan.supp beside it.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=$2
parallel=${3:-4}
shift 3 2>/dev/null || shift $#
targets="$*"
if [ -z "$targets" ]; then
    targets=$(cd "$build/fuzz" && ls fuzz_* | sed 's/^fuzz_//')
fi
mkdir -p "$build/fuzz-corpus" "$build/fuzz-findings" "$build/fuzz-logs"

run_one() {
    t=$1
    mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-seeds/$t"
    # The first folder takes the new inputs; the seeds stay as the generator wrote them.
    LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-findings/$t-" \
        "$build/fuzz-corpus/$t" "$build/fuzz-seeds/$t" > "$build/fuzz-logs/$t.log" 2>&1
    echo $? > "$build/fuzz-logs/$t.rc"
}

# A pool: the next target starts as soon as any running one ends.
running=0
for t in $targets; do
    if [ "$running" -ge "$parallel" ]; then
        wait -n
        running=$((running - 1))
    fi
    run_one "$t" &
    running=$((running + 1))
done
wait

failed=0
printf '%-20s %12s %8s %8s  %s\n' target executions cov ft result
for t in $targets; do
    rc=$(cat "$build/fuzz-logs/$t.rc" 2>/dev/null || echo 1)
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-logs/$t.log" | grep -o '[0-9]*$')
    last=$(grep -E '^#[0-9]+' "$build/fuzz-logs/$t.log" | tail -1)
    cov=$(echo "$last" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*')
    ft=$(echo "$last" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*')
    if [ "$rc" = 0 ]; then result=ok; else result="FINDING (see $build/fuzz-logs/$t.log)"; failed=1; fi
    printf '%-20s %12s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $failed
