#!/usr/bin/env bash
# Measures setup.exe's own run against the tools around it doing the same
# package and file work, in one run on the same media:
#   - a fresh silent install (setup.exe -s -d C:\ZQ -admin ...) against
#     kivtool install of the packages the install takes from the medium
#     (odxplugin, ondara-base, ondara-service, ondara-web and the bundle
#     ondara-extras.kvb), then cp of the files setup.exe copies into the
#     target (setup.exe, the 20 language files, install.ini,
#     VERSION) and sync -f of the target's file system;
#   - a keep-settings upgrade (the same command over the installed product)
#     against the same kivtool install over the installed packages (which
#     leaves intact ones alone, as setup.exe's does), the same cp and
#     sync -f;
#   - ("rollback") the roll-back of a fresh install that fails once its
#     packages are in (its first change after the package step fails with
#     EIO), from the moment it begins until setup.exe ends, against
#     kivtool remove of the same packages installed by kivtool.
# Media: the sample medium (data/build-medium.sh) and the same medium whose
# odxplugin package also holds 10,000 files of 4 KiB ("10k"); the roll-back
# runs on one whose odxplugin holds 20,000 more. Every figure
# is the median of PAIRS (default 5) runs taken alternately with its
# peer's, each from the same state (a fresh system root, or one with the
# product installed), with the file system synced before each timed run; a
# ratio is setup.exe's median over the peer's. Peaks (GNU time's maximum
# resident set size) are the largest of the runs; setup.exe -h's peak is
# given beside them as the floor of the program itself.
#
#   bench/setup_bench.sh [BUILD_DIR]      (default: build; needs setup.exe, kivtool)
#
# Environment: PAIRS, BENCH_SETS (default "sample 10k rollback"), BENCH_WORK (work
# directory, default a new one under /tmp, removed at the end). Not run by CI.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
setup=$build/setup/setup.exe
kivtool=$build/kivtool
pairs=${PAIRS:-5}
sets=${BENCH_SETS:-sample 10k rollback}
for tool in "$setup" "$kivtool"; do
    [ -x "$tool" ] || { echo "setup_bench: no $tool; build first" >&2; exit 1; }
done
for tool in python3 tar gzip sha1sum sync mkfifo /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "setup_bench: $tool is missing" >&2; exit 1; }
done

if [ -n "${BENCH_WORK:-}" ]; then
    work=$BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d /tmp/setupbench.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi
export LANG=C.UTF-8
export ZQ_TEST_SERVICE_LOG=$work/service.log

# Runs "$@" once after a sync; its seconds are appended to $1, its max RSS
# (KiB) to $1.m. A failing run ends the bench: its figure would mean nothing.
timed() {  # timed TIMES_FILE "$@"
    local out=$1 start end; shift
    sync
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/rss" "$@" > "$work/last.out" 2>&1 ||
        { echo "setup_bench: failed: $*" >&2; cat "$work/last.out" >&2; exit 1; }
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >> "$out"
    cat "$work/rss" >> "$out.m"
}
median() { LC_ALL=C sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak() { LC_ALL=C sort -g "$1.m" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }
reset_figures() { local f; for f in "$@"; do : > "$work/$f"; : > "$work/$f.m"; done; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The medium of a set: the sample, or (given a count) the sample whose
# odxplugin package also holds that many files of 4 KiB in directories of 100.
make_medium() {  # make_medium NAME [COUNT]
    local dir=$work/$1
    [ -e "$dir/medium/setup.exe" ] && return
    mkdir -p "$dir"
    sh "$src/data/build-medium.sh" "$dir/medium" "$setup" > /dev/null
    if [ -n "${2:-}" ]; then
        cp -a "$src/data/medium/odxplugin/files" "$dir/plugin"
        python3 - "$dir/plugin/bench" "$2" 4096 <<'PY'
import base64, os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    d = os.path.join(root, "d%d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%d" % i), "wb") as f:
        f.write(base64.encodebytes(os.urandom(size * 3 // 4 + 64))[:size])
PY
        sh "$src/data/sample-product/make-package.sh" "$src/data/medium/odxplugin/header.xml" "$dir/plugin" \
            "$dir/medium/odxplugin.kvp"
    fi
}

# The peer: the same package work through kivtool, the same copies by cp,
# the target brought to disk as setup.exe brings it.
peer_script() {  # peer_script NAME: writes $work/NAME/peer.sh
    local dir=$work/$1
    cat > "$dir/peer.sh" <<PEER
#!/bin/sh
set -e
m=$dir/medium
t=\$ZQ_SYSTEM_ROOT/drive_c/ZQ
"$kivtool" set-registry ODXROOT 'C:\\ZQ' > /dev/null
"$kivtool" install "\$m/odxplugin.kvp" "\$m/ondara-base.kvp" "\$m/ondara-service.kvp" "\$m/ondara-web.kvp" \\
    "\$m/ondara-extras.kvb"
mkdir -p "\$t"
cp "\$m/setup.exe" "\$m/install.ini" "\$m/VERSION" "\$m"/setup_*.loc "\$t/"
sync -f "\$t"
PEER
    chmod +x "$dir/peer.sh"
}

fresh() { rm -rf "$1"; mkdir -p "$1"; }
install_cmd=(-s -d 'C:\ZQ' -admin secret)

run_set() {  # run_set NAME LABEL
    local dir=$work/$1 label=$2 w=$work i
    peer_script "$1"
    reset_figures fresh peerfresh keep peerkeep help
    for ((i = 0; i < pairs; i++)); do
        fresh "$dir/sys"
        ZQ_SYSTEM_ROOT=$dir/sys timed "$w/fresh" "$dir/medium/setup.exe" "${install_cmd[@]}"
        fresh "$dir/peer"
        ZQ_SYSTEM_ROOT=$dir/peer timed "$w/peerfresh" "$dir/peer.sh"
        # Over the product each just installed.
        ZQ_SYSTEM_ROOT=$dir/sys timed "$w/keep" "$dir/medium/setup.exe" "${install_cmd[@]}"
        ZQ_SYSTEM_ROOT=$dir/peer timed "$w/peerkeep" "$dir/peer.sh"
    done
    ZQ_SYSTEM_ROOT=$dir/sys timed "$w/help" "$dir/medium/setup.exe" -h || true
    ZQ_SYSTEM_ROOT=$dir/sys "$kivtool" verify odxplugin > /dev/null ||
        { echo "setup_bench: verify failed after the upgrade" >&2; exit 1; }

    local f pf k pk
    f=$(median "$w/fresh"); pf=$(median "$w/peerfresh"); k=$(median "$w/keep"); pk=$(median "$w/peerkeep")
    printf '%s\n' "$label"
    printf '  fresh install  setup.exe %8.3fs  kivtool + cp + sync -f %8.3fs  ratio %s\n' "$f" "$pf" "$(ratio "$f" "$pf")"
    printf '  keep upgrade   setup.exe %8.3fs  kivtool + cp + sync -f %8.3fs  ratio %s\n' "$k" "$pk" "$(ratio "$k" "$pk")"
    printf '  peak           install %s MiB, upgrade %s MiB; kivtool %s MiB; setup.exe -h %s MiB\n' \
        "$(peak "$w/fresh")" "$(peak "$w/keep")" "$(peak "$w/peerfresh")" "$(peak "$w/help")"
}

# The roll-back: setup.exe fails at its first change after the package step
# (found in one run with the changes log) and is held where its roll-back
# begins (the "rollback" test hold); the time runs from its release to the
# end of the process. The peer removes what kivtool installed.
run_rollback() {  # run_rollback NAME LABEL
    local dir=$work/$1 label=$2 w=$work i point pid start end
    peer_script "$1"
    fresh "$dir/sys"
    ZQ_SETUP_CHANGES_LOG=$dir/changes.log ZQ_SYSTEM_ROOT=$dir/sys "$dir/medium/setup.exe" "${install_cmd[@]}" \
        > /dev/null 2>&1 || { echo "setup_bench: the install to find the failure point failed" >&2; exit 1; }
    point=$(awk -F'\t' '$2 == "kiv-install" { after = 1; next } after && $2 != "record" { print $1; exit }' \
        "$dir/changes.log")
    [ -n "$point" ] || { echo "setup_bench: no change after the package step" >&2; exit 1; }
    rm -f "$dir/changes.log"
    reset_figures rollback peerremove
    for ((i = 0; i < pairs; i++)); do
        fresh "$dir/sys"
        rm -rf "$dir/hold"; mkdir "$dir/hold"; mkfifo "$dir/hold/held" "$dir/hold/go"
        sync
        ZQ_SYSTEM_ROOT=$dir/sys ZQ_SETUP_FAIL_AT_CHANGE=$point ZQ_SETUP_FAIL_ERRNO=EIO ZQ_TEST_HOLD_AT=rollback \
            ZQ_TEST_HOLD_DIR=$dir/hold /usr/bin/time -f '%M' -o "$work/rss" \
            "$dir/medium/setup.exe" "${install_cmd[@]}" > "$work/last.out" 2>&1 &
        pid=$!
        read -r _ < "$dir/hold/held"
        sync
        start=$EPOCHREALTIME
        echo go > "$dir/hold/go"
        if wait "$pid"; then
            echo "setup_bench: the install meant to fail did not" >&2; cat "$work/last.out" >&2; exit 1
        fi
        end=$EPOCHREALTIME
        awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >> "$w/rollback"
        cat "$work/rss" >> "$w/rollback.m"
        ! ZQ_SYSTEM_ROOT=$dir/sys "$kivtool" query odxplugin > /dev/null 2>&1 ||
            { echo "setup_bench: the roll-back left the product" >&2; exit 1; }
        fresh "$dir/peer"
        ZQ_SYSTEM_ROOT=$dir/peer "$dir/peer.sh" > /dev/null
        ZQ_SYSTEM_ROOT=$dir/peer timed "$w/peerremove" "$kivtool" remove odxplugin ondara-base ondara-service \
            ondara-web ondara-help ondara-examples
    done
    local r p
    r=$(median "$w/rollback"); p=$(median "$w/peerremove")
    printf '%s\n' "$label"
    printf '  roll-back      setup.exe %8.3fs  kivtool remove         %8.3fs  ratio %s\n' "$r" "$p" "$(ratio "$r" "$p")"
    printf '  peak           roll-back run %s MiB; kivtool remove %s MiB\n' "$(peak "$w/rollback")" "$(peak "$w/peerremove")"
}

echo "setup_bench: median of $pairs alternated pairs; work directory $work"
for s in $sets; do
    case $s in
    sample) make_medium sample; run_set sample "sample medium" ;;
    10k) make_medium 10k 10000; run_set 10k "sample medium, odxplugin with 10,000 more files of 4 KiB" ;;
    rollback)
        make_medium 20k 20000
        run_rollback 20k "failed install of the sample medium, odxplugin with 20,000 more files of 4 KiB"
        ;;
    *) echo "setup_bench: unknown set $s" >&2; exit 1 ;;
    esac
done
echo "goals: fresh install at most 2.0x the tools' time (aim 1.5x), peak at most 32 MiB; the 10,000-file medium"
echo "       within the same ratio; the roll-back no slower than kivtool remove"
