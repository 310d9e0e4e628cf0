#!/usr/bin/env bash
# Measures the package manager's install and verification against public
# tools, in one run on the same files:
#   - kivtool install of a package file against GNU tar extracting the same
#     payload (tar -xzf), against that extraction followed by a sync of the
#     target's file system (tar -xzf; sync -f: kivtool brings the files'
#     data to disk before its database commit, tar alone does not), and
#     against dpkg installing a .deb of the same files (dpkg --root ...
#     --force-unsafe-io);
#   - kivtool verify of the installed package against sha1sum -c of the same
#     files.
# Sets of files: 1,000, 10,000 and 100,000 files of 4 KiB ("1k", "small",
# "100k") and 10 files of 50 MiB ("big"); a further set (BENCH_SETS=remove)
# times kivtool remove of a package of 100,000 files against rm -rf of the
# same tree, with kivtool's peak memory. Every
# figure is the best of REPEAT runs (default 3) on a warm page cache, with
# the file system synced before each timed run. The ratios are kivtool's
# time over the peer's.
#
#   bench/install_bench.sh [BUILD_DIR]      (default: build; needs kivtool)
#
# Environment: REPEAT (runs per figure), BENCH_WORK (work directory, default
# a new one under /tmp, removed at the end; a given one is kept and its
# files are reused), BENCH_SETS (default "small big"; any of "1k small 100k
# big"). Needs about 4 GB of free space for the big set. Each set also
# reports the peak resident memory of one kivtool install and one tar -xzf
# (GNU time's "Maximum resident set size") when /usr/bin/time is there.
# Not run by CI.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
kivtool=$build/kivtool
repeat=${REPEAT:-3}
sets=${BENCH_SETS:-small big}
[ -x "$kivtool" ] || { echo "install_bench: no $kivtool; build first" >&2; exit 1; }
for tool in tar gzip dpkg dpkg-deb sha1sum sync; do
    command -v "$tool" > /dev/null || { echo "install_bench: $tool is missing" >&2; exit 1; }
done

if [ -n "${BENCH_WORK:-}" ]; then
    work=$BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d /tmp/kivbench.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi

# Seconds (with microseconds) that "$@" takes, best of $repeat; the command
# named by $prepare runs untimed before each run.
best_time() {
    local prepare=$1; shift
    local best= start end took
    for ((i = 0; i < repeat; i++)); do
        "$prepare"
        sync
        start=$EPOCHREALTIME
        "$@" > /dev/null
        end=$EPOCHREALTIME
        took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
    done
    echo "$best"
}
# The peak resident set of "$@" in MiB, after prepare; "-" without GNU time.
peak_mib() {
    local prepare=$1; shift
    [ -x /usr/bin/time ] || { echo "-"; return; }
    "$prepare"
    /usr/bin/time -f '%M' -o "$work/peak" "$@" > /dev/null
    awk '{ printf "%.1f", $1 / 1024 }' "$work/peak"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Text-like content (base64 of random bytes, in lines) so that gzip has
# work to do in both directions, as with real program files; COUNT files in
# directories of 100.
make_files() {  # make_files DIR COUNT BYTES
    python3 - "$@" <<'PY'
import base64, os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    d = os.path.join(root, "d%d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    data = base64.encodebytes(os.urandom(size * 3 // 4 + 64))[:size]
    with open(os.path.join(d, "f%d" % i), "wb") as f:
        f.write(data)
PY
}

# The package sources of one set: pkgroot/bench/... holds the files (the
# .deb's layout), the same tree is the package file's and tar's payload.
make_set() {  # make_set NAME COUNT BYTES
    local dir=$work/$1 count=$2 bytes=$3
    # A kept BENCH_WORK is reused as it is.
    [ -e "$dir/bench.deb" ] && return
    mkdir -p "$dir/pkgroot/DEBIAN" "$dir/pkgroot/bench"
    make_files "$dir/pkgroot/bench" "$count" "$bytes"
    cat > "$dir/header.xml" <<EOF
<KIVHeader>
<Name>bench-$1</Name>
<Version>1.0</Version>
<Description><EN>benchmark files</EN></Description>
<Platforms><Platform>win-*-*-*</Platform></Platforms>
<InstallRoot>C:\\bench</InstallRoot>
@FILES@
</KIVHeader>
EOF
    sh "$src/data/sample-product/make-package.sh" "$dir/header.xml" "$dir/pkgroot/bench" \
        "$dir/bench.kvp" "$dir/payload.tar.gz"
    cat > "$dir/pkgroot/DEBIAN/control" <<EOF
Package: bench-$1
Version: 1.0
Architecture: all
Maintainer: bench <bench@example.invalid>
Description: benchmark files
EOF
    dpkg-deb --root-owner-group -Zgzip --build "$dir/pkgroot" "$dir/bench.deb" > /dev/null
    # sha1sum -c's list: the files where kivtool installs them.
    (cd "$dir/pkgroot/bench" && find . -type f | LC_ALL=C sort | sed 's|^\./||' | xargs -d '\n' sha1sum) |
        sed "s|  |  $dir/sys/drive_c/bench/|" > "$dir/sums"
}

run_set() {  # run_set NAME LABEL
    local dir=$work/$1 label=$2
    prep_tar() { rm -rf "$dir/tar"; mkdir -p "$dir/tar"; }
    prep_kiv() { rm -rf "$dir/sys"; mkdir -p "$dir/sys"; }
    prep_dpkg() {
        rm -rf "$dir/dpkg"
        mkdir -p "$dir/dpkg/var/lib/dpkg/info" "$dir/dpkg/var/lib/dpkg/updates" "$dir/dpkg/var/log"
        : > "$dir/dpkg/var/lib/dpkg/status"
        : > "$dir/dpkg/var/lib/dpkg/available"
    }
    nothing() { :; }
    export ZQ_SYSTEM_ROOT=$dir/sys

    local t_tar t_tarsync t_kiv t_dpkg t_sum t_ver
    t_tar=$(best_time prep_tar tar -xzf "$dir/payload.tar.gz" -C "$dir/tar")
    t_tarsync=$(best_time prep_tar sh -c 'tar -xzf "$1" -C "$2" && sync -f "$2"' tarsync \
        "$dir/payload.tar.gz" "$dir/tar")
    t_kiv=$(best_time prep_kiv "$kivtool" install "$dir/bench.kvp")
    t_dpkg=$(best_time prep_dpkg dpkg --root="$dir/dpkg" --force-unsafe-io --force-not-root \
        --log=/dev/null -i "$dir/bench.deb")
    # The last kivtool install stays for the verification.
    "$kivtool" verify "bench-$1" > /dev/null || { echo "install_bench: verify failed" >&2; exit 1; }
    sha1sum --quiet -c "$dir/sums" > /dev/null 2>&1 || { echo "install_bench: sha1sum -c failed" >&2; exit 1; }
    t_ver=$(best_time nothing "$kivtool" verify "bench-$1")
    t_sum=$(best_time nothing sha1sum --quiet -c "$dir/sums")
    local m_kiv m_tar
    m_kiv=$(peak_mib prep_kiv "$kivtool" install "$dir/bench.kvp")
    m_tar=$(peak_mib prep_tar tar -xzf "$dir/payload.tar.gz" -C "$dir/tar")

    printf '%s\n' "$label"
    printf '  install  kivtool %9.3fs  tar -xzf %9.3fs  tar -xzf + sync -f %9.3fs  dpkg %9.3fs\n' \
        "$t_kiv" "$t_tar" "$t_tarsync" "$t_dpkg"
    printf '           kivtool/tar %s  kivtool/(tar + sync -f) %s  kivtool/dpkg %s\n' \
        "$(ratio "$t_kiv" "$t_tar")" "$(ratio "$t_kiv" "$t_tarsync")" "$(ratio "$t_kiv" "$t_dpkg")"
    printf '  verify   kivtool %9.3fs  sha1sum -c %7.3fs                  kivtool/sha1sum %s\n' \
        "$t_ver" "$t_sum" "$(ratio "$t_ver" "$t_sum")"
    printf '  peak     kivtool %8s MiB  tar -xzf %7s MiB\n' "$m_kiv" "$m_tar"
}

# Removal of one package of many files against rm -rf of the same tree.
run_remove() {  # run_remove NAME LABEL
    local dir=$work/$1 label=$2
    export ZQ_SYSTEM_ROOT=$dir/sys
    prep_installed() {
        rm -rf "$dir/sys"; mkdir -p "$dir/sys"
        "$kivtool" install "$dir/bench.kvp" > /dev/null
    }
    prep_tree() { rm -rf "$dir/rmtree"; cp -a "$dir/pkgroot/bench" "$dir/rmtree"; }
    local t_kiv t_rm peak
    t_kiv=$(best_time prep_installed "$kivtool" remove "bench-$1")
    t_rm=$(best_time prep_tree rm -rf "$dir/rmtree")
    prep_installed
    peak=$( { /usr/bin/time -f '%M' "$kivtool" remove "bench-$1" > /dev/null; } 2>&1 | tail -1)
    printf '%s\n' "$label"
    printf '  remove   kivtool %9.3fs  rm -rf %9.3fs   kivtool/rm %s   peak kivtool %s KiB\n' \
        "$t_kiv" "$t_rm" "$(ratio "$t_kiv" "$t_rm")" "$peak"
}

echo "install_bench: best of $repeat runs; work directory $work"
for s in $sets; do
    case $s in
    1k) make_set 1k 1000 4096; run_set 1k "1,000 files of 4 KiB" ;;
    small) make_set small 10000 4096; run_set small "10,000 files of 4 KiB" ;;
    100k) make_set 100k 100000 4096; run_set 100k "100,000 files of 4 KiB" ;;
    big) make_set big 10 $((50 * 1024 * 1024)); run_set big "10 files of 50 MiB" ;;
    remove) make_set remove 100000 64; run_remove remove "100,000 files of 64 bytes" ;;
    *) echo "install_bench: unknown set $s" >&2; exit 1 ;;
    esac
done
echo "aims: install within 1.2x of tar (no worse than 1.5x), far ahead of dpkg; verify within 1.2x of sha1sum -c"
