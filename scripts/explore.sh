#!/usr/bin/env bash
# Runs the whole space of the explorer (tests/setup/explorer.h): every kind
# of run, disturbed at every one of its change points by every fault, with
# the user's actions, in parallel parts; then prints the figures (change
# points x faults x actions, trials, failures by class and by what was
# wrong) and every failing trial with the text that reproduces it. Half the
# trials go on with a run of another kind (an uninstall after an install).
#
#   scripts/explore.sh [BUILD_DIR]
#
#   JOBS=<n>                    parallel parts (default: half the cores)
#   ZQ_EXPLORER_ACTIONS=<list>  the user actions (default "all,live": the four
#                               actions together between the runs, and while
#                               the disturbed run is held at one of its points;
#                               "none", or every name for each alone too)
#   ZQ_EXPLORER_FAULTS=<list>   the faults (default: every one)
#   KINDS=<list>                the kinds (default: every one)
#   OUT=<dir>                   where the reports go (default: a new directory
#                               under /tmp, kept and named at the end)
# One failing trial runs alone again with
#   ZQ_EXPLORER_TRIAL='<spec>' BUILD_DIR/tests/setup_tests --gtest_filter='Kinds/ExplorerTest.*'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
program=$build/tests/setup_tests
if [ ! -x "$program" ]; then
    echo "explore.sh: $program is missing: build the tests first" >&2
    exit 2
fi
jobs=${JOBS:-$(( ($(nproc) + 1) / 2 ))}
kinds=${KINDS:-install,keep,new-same,new-other,new-same-app,new-other-app,uninstall,uninstall-all}
out=${OUT:-$(mktemp -d /tmp/zqexplore.XXXXXX)}
mkdir -p "$out"
rm -f "$out"/report.* "$out"/figures.*
export ZQ_EXPLORER_SAMPLE=all
export ZQ_EXPLORER_ACTIONS=${ZQ_EXPLORER_ACTIONS:-all,live}

# Each part: one kind, the i-th of $jobs interleaved shares of its trials.
parts=()
for kind in ${kinds//,/ }; do
    for ((i = 0; i < jobs; i++)); do parts+=("$kind $i"); done
done
run_part() {
    local kind=$1 i=$2
    local name=${kind//-/_}
    ZQ_EXPLORER_SHARD="$i/$jobs" ZQ_EXPLORER_REPORT="$out/report.$kind.$i" \
        "$program" --gtest_filter="Kinds/ExplorerTest.*/$name" > "$out/output.$kind.$i" 2>&1 || true
    grep -h "^explorer $kind:" "$out/output.$kind.$i" > "$out/figures.$kind.$i" || true
}
export -f run_part
export program out jobs
printf '%s\n' "${parts[@]}" | xargs -P "$jobs" -L 1 bash -c 'run_part $0 $1'

cat "$out"/report.* > "$out/report.tsv" 2>/dev/null || : > "$out/report.tsv"
echo "Explorer: the whole space (actions: $ZQ_EXPLORER_ACTIONS; faults: ${ZQ_EXPLORER_FAULTS:-every one})"
for kind in ${kinds//,/ }; do
    points=$(sed -n 's/^explorer [^:]*: \([0-9]*\) change points.*/\1/p' "$out"/figures."$kind".0 2>/dev/null | head -1)
    echo "  $kind: ${points:-?} change points"
done
awk -F '\t' '
    {
        split($1, a, "/"); kind = a[1]; split(a[2], f, "@"); fault = f[1]; action = a[3];
        if (action ~ /@/) action = "live";
        if (a[4] == "other") action = action "/other";
        trials++; byclass[kind "/" fault]++; byaction[action]++;
        if ($2 == "fail") {
            failed++; failclass[kind "/" fault "/" action]++;
            n = split($4, problems, "; ");
            for (i = 1; i <= n; i++) {
                p = problems[i];
                gsub(/[0-9]+/, "N", p);
                sub(/ \(.*$/, "", p);
                what[p]++;
            }
        } else if ($2 == "skip") skipped++;
    }
    END {
        printf "trials: %d, failed: %d, point not reached: %d\n", trials, failed, skipped;
        print "trials by kind/fault:";
        for (c in byclass) printf "  %-28s %d\n", c, byclass[c] | "sort";
        close("sort");
        print "trials by action:";
        for (c in byaction) printf "  %-28s %d\n", c, byaction[c] | "sort";
        close("sort");
        print "failures by kind/fault/action:";
        for (c in failclass) printf "  %-40s %d\n", c, failclass[c] | "sort";
        close("sort");
        print "failures by what was wrong:";
        for (p in what) printf "  %5d  %s\n", what[p], p | "sort -rn";
        close("sort -rn");
    }' "$out/report.tsv"
grep -P '\tfail\t' "$out/report.tsv" | cut -f1,3,4 > "$out/failures.tsv" || true
if [ -s "$out/failures.tsv" ]; then
    echo "failing trials (spec, exit codes and notes, what was wrong): $out/failures.tsv"
    head -n 40 "$out/failures.tsv" | sed 's/^/  /'
fi
echo "reports: $out"
if [ -s "$out/failures.tsv" ]; then exit 1; fi
