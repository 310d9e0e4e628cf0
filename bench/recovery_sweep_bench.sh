#!/usr/bin/env bash
# Measures the start of a setup.exe run over a Windows directory that holds
# many leftover replacement temporaries it may not remove (those of a live
# writer, and directories): the run sweeps them before it does anything
# else, under the run lock. The peer is one listing of the same directory
# with the writer's liveness checked per entry (find -name ... plus a
# kill -0 of one process per name), the least any sweep must do. Each figure
# is the median of PAIRS (default 5) runs taken alternately with the peer's;
# the ratio is setup.exe's median time over the peer's. A linear sweep keeps
# the ratio about the same from COUNTS' smallest to its largest.
#
#   bench/recovery_sweep_bench.sh [BUILD_DIR]      (default: build)
#
# Environment: PAIRS, COUNTS (default "1000 4000 20000"). Not run by CI.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
setup=$build/setup/setup.exe
pairs=${PAIRS:-5}
counts=${COUNTS:-1000 4000 20000}
[ -x "$setup" ] || { echo "recovery_sweep_bench: no $setup; build first" >&2; exit 1; }

work=$(mktemp -d /tmp/sweepbench.XXXXXX)
trap 'rm -rf "$work"' EXIT

seconds() {  # seconds "$@": the wall time of one run
    local start end
    start=$EPOCHREALTIME
    "$@" > /dev/null 2>&1 || true
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

peer() {  # one listing, one liveness check per entry
    find "$1" -maxdepth 1 -name '*.tmp' | while read -r _; do kill -0 $$ 2> /dev/null; done
}

printf '%-8s %12s %12s %8s\n' leftovers setup_s peer_s ratio
for count in $counts; do
    root=$work/root$count
    mkdir -p "$root/drive_c/Windows/Temp"
    windows=$root/drive_c/Windows
    # Half belong to this live shell, half are directories: none may go.
    for ((i = 0; i < count; i += 2)); do
        : > "$windows/odxsetup.run.$$.$i.tmp"
        mkdir "$windows/zqokiv.idx.1.$i.tmp"
    done
    : > "$work/setup$count"
    : > "$work/peer$count"
    for ((p = 0; p < pairs; ++p)); do
        ZQ_SYSTEM_ROOT=$root LANG=C.UTF-8 seconds "$setup" -s -r >> "$work/setup$count"
        seconds peer "$windows" >> "$work/peer$count"
    done
    s=$(median < "$work/setup$count")
    q=$(median < "$work/peer$count")
    awk -v n="$count" -v s="$s" -v q="$q" 'BEGIN { printf "%-8d %12.3f %12.3f %8.2f\n", n, s, q, s / q }'
done
