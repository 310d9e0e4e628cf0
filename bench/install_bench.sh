#!/usr/bin/env bash
# Measures the package manager's install, removal and verification against
# public tools, in one run on the same files:
#   - kivtool install of a package file against GNU tar extracting the same
#     payload (tar -xzf), against that extraction followed by a sync of the
#     target's file system (tar -xzf; sync -f: kivtool brings the files'
#     data to disk before its database commit, tar alone does not), and
#     against dpkg installing a .deb of the same files (dpkg --root ...
#     --force-unsafe-io);
#   - kivtool remove of the installed package against rm -rf of the same
#     tree as tar extracted it;
#   - kivtool verify of the installed package against sha1sum -c of the same
#     files.
# Sets of files: 1,000, 10,000 and 100,000 files of 4 KiB ("1k", "small",
# "100k") and 10 files of 50 MiB ("big"); a further set (BENCH_SETS=remove)
# times kivtool remove of a package of 100,000 files of 64 bytes against
# rm -rf of the same tree. Every figure is the median of PAIRS (default 5)
# runs taken alternately with its peer's, on a warm page cache, with the
# file system synced before each timed run; a ratio is kivtool's median
# time over the peer's. Peaks (GNU time's maximum resident set size) are
# the largest of those runs.
#
#   bench/install_bench.sh [BUILD_DIR]      (default: build; needs kivtool)
#
# Environment: PAIRS (runs per figure; REPEAT is read when PAIRS is not
# set), BENCH_WORK (work directory, default a new one under /tmp, removed
# at the end; a given one is kept and its files are reused), BENCH_SETS
# (default "small big"; any of "1k small 100k big remove"). Needs about 4 GB
# of free space for the big set. Not run by CI.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
kivtool=$build/kivtool
pairs=${PAIRS:-${REPEAT:-5}}
sets=${BENCH_SETS:-small big}
[ -x "$kivtool" ] || { echo "install_bench: no $kivtool; build first" >&2; exit 1; }
for tool in tar gzip dpkg dpkg-deb sha1sum sync /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "install_bench: $tool is missing" >&2; exit 1; }
done

if [ -n "${BENCH_WORK:-}" ]; then
    work=$BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d /tmp/kivbench.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi

# Runs "$@" once after a sync: seconds on stdout, max RSS (KiB) appended
# to the file $2's ".m" twin; the seconds are appended to $1. A failing run
# ends the bench: a figure of a failed run would mean nothing.
timed() {  # timed TIMES_FILE "$@"
    local out=$1 start end; shift
    sync
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/rss" "$@" > /dev/null 2>&1 ||
        { echo "install_bench: failed: $*" >&2; exit 1; }
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >> "$out"
    cat "$work/rss" >> "$out.m"
}
median() { LC_ALL=C sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak() { LC_ALL=C sort -g "$1.m" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }
# Empties the figure files of the names given.
reset_figures() { local f; for f in "$@"; do : > "$work/$f"; : > "$work/$f.m"; done; }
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
    export ZQ_SYSTEM_ROOT=$dir/sys
    local w=$work i
    reset_figures kiv tar tarsync dpkg kivrm rm kivver sum
    for ((i = 0; i < pairs; i++)); do
        prep_kiv; timed "$w/kiv" "$kivtool" install "$dir/bench.kvp"
        prep_tar; timed "$w/tar" tar -xzf "$dir/payload.tar.gz" -C "$dir/tar"
        prep_tar; timed "$w/tarsync" sh -c 'tar -xzf "$1" -C "$2" && sync -f "$2"' tarsync \
            "$dir/payload.tar.gz" "$dir/tar"
        prep_dpkg; timed "$w/dpkg" dpkg --root="$dir/dpkg" --force-unsafe-io --force-not-root \
            --log=/dev/null -i "$dir/bench.deb"
    done
    # The last kivtool install stays for the verification.
    "$kivtool" verify "bench-$1" > /dev/null || { echo "install_bench: verify failed" >&2; exit 1; }
    sha1sum --quiet -c "$dir/sums" > /dev/null 2>&1 || { echo "install_bench: sha1sum -c failed" >&2; exit 1; }
    for ((i = 0; i < pairs; i++)); do
        timed "$w/kivver" "$kivtool" verify "bench-$1"
        timed "$w/sum" sha1sum --quiet -c "$dir/sums"
    done
    # Removal of the installed package against rm -rf of tar's tree.
    for ((i = 0; i < pairs; i++)); do
        [ "$i" -eq 0 ] || { prep_kiv; "$kivtool" install "$dir/bench.kvp" > /dev/null; }
        timed "$w/kivrm" "$kivtool" remove "bench-$1"
        prep_tar; tar -xzf "$dir/payload.tar.gz" -C "$dir/tar"
        timed "$w/rm" rm -rf "$dir/tar"
    done

    local k t ts d kv s kr r
    k=$(median "$w/kiv"); t=$(median "$w/tar"); ts=$(median "$w/tarsync"); d=$(median "$w/dpkg")
    kv=$(median "$w/kivver"); s=$(median "$w/sum"); kr=$(median "$w/kivrm"); r=$(median "$w/rm")
    printf '%s\n' "$label"
    printf '  install  kivtool %9.3fs  tar -xzf %9.3fs  tar -xzf + sync -f %9.3fs  dpkg %9.3fs\n' \
        "$k" "$t" "$ts" "$d"
    printf '           kivtool/tar %s  kivtool/(tar + sync -f) %s  kivtool/dpkg %s\n' \
        "$(ratio "$k" "$t")" "$(ratio "$k" "$ts")" "$(ratio "$k" "$d")"
    printf '  remove   kivtool %9.3fs  rm -rf %9.3fs                        kivtool/rm %s\n' \
        "$kr" "$r" "$(ratio "$kr" "$r")"
    printf '  verify   kivtool %9.3fs  sha1sum -c %7.3fs                    kivtool/sha1sum %s\n' \
        "$kv" "$s" "$(ratio "$kv" "$s")"
    printf '  peak     install kivtool %s MiB, tar -xzf %s MiB; remove kivtool %s MiB; verify kivtool %s MiB\n' \
        "$(peak "$w/kiv")" "$(peak "$w/tar")" "$(peak "$w/kivrm")" "$(peak "$w/kivver")"
}

# Removal of one package of many files against rm -rf of the same tree.
run_remove() {  # run_remove NAME LABEL
    local dir=$work/$1 label=$2 w=$work i
    export ZQ_SYSTEM_ROOT=$dir/sys
    reset_figures kivrm rm
    for ((i = 0; i < pairs; i++)); do
        rm -rf "$dir/sys"; mkdir -p "$dir/sys"
        "$kivtool" install "$dir/bench.kvp" > /dev/null
        timed "$w/kivrm" "$kivtool" remove "bench-$1"
        rm -rf "$dir/rmtree"; cp -a "$dir/pkgroot/bench" "$dir/rmtree"
        timed "$w/rm" rm -rf "$dir/rmtree"
    done
    local k r
    k=$(median "$w/kivrm"); r=$(median "$w/rm")
    printf '%s\n' "$label"
    printf '  remove   kivtool %9.3fs  rm -rf %9.3fs   kivtool/rm %s   peak kivtool %s MiB\n' \
        "$k" "$r" "$(ratio "$k" "$r")" "$(peak "$w/kivrm")"
}

echo "install_bench: median of $pairs alternated pairs; work directory $work"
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
echo "aims: install at 1,000 files within 1.3x of tar -xzf, at 10,000 within 1.0x; remove within 1.1x of rm -rf;"
echo "      verify within 1.2x of sha1sum -c; peaks at 100,000 files at most 64 MiB"
