#!/usr/bin/env bash
# One-package work at scale: how install, query and verification of ONE
# package grow with the number of packages installed, against dpkg on a
# database of the same shape (N packages of 20 files each).
#
#   bench/scale_bench.sh [BUILD_DIR]        (default: build; needs kivtool)
#
# For each N (SIZES, default "100 1000 10000"):
#   - the package database (bench/make_db_fixture.py) and a dpkg admin
#     directory (status file, .list and .md5sums of every package) holding
#     the same N packages; the files of the middle package exist on disk for
#     both, so that its verification reads 20 real files;
#   - install one more: kivtool install of a 20-file package against
#     dpkg -i of a .deb with the same files, each from a fresh copy of its
#     database (untimed; kivtool's then changed once and back, untimed, so
#     that it stands as a save leaves it, with its derived indexes);
#   - remove one: that package removed again (its install untimed), kivtool
#     remove against dpkg -r;
#   - query one on a database without its derived index zqokiv.idx (a
#     whole load, which writes the index), against dpkg-query -s NAME;
#   - query one, the first after a change of the package database that
#     the package manager made (an install of one more package, untimed,
#     on either side), against dpkg-query -s NAME after dpkg -i;
#   - query one and verify one on a database that has its index:
#     kivtool query NAME against dpkg-query -s NAME, kivtool verify NAME
#     against dpkg --verify NAME.
# The package database is one installed a minute before (its modification
# time set back), as an index is only made for a database that has settled.
# Every ratio is kivtool's time over dpkg's, the median of PAIRS (default 5)
# runs taken alternately; peak memory (max RSS, GNU time) is the largest of
# those runs. The page cache is warm.
#
# Environment: SIZES, PAIRS, BENCH_WORK (work directory, default a new one
# under /tmp, removed at the end). Not run by CI.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
kivtool=$build/kivtool
pairs=${PAIRS:-5}
sizes=${SIZES:-100 1000 10000}
[ -x "$kivtool" ] || { echo "scale_bench: no $kivtool; build first" >&2; exit 1; }
for tool in dpkg dpkg-deb dpkg-query python3 /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "scale_bench: $tool is missing" >&2; exit 1; }
done

if [ -n "${BENCH_WORK:-}" ]; then
    work=$BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d /tmp/kivscale.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi

# Runs "$@" once: seconds on stdout's last line, max RSS (KiB) in $work/rss.
timed() {
    local start end
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/rss" "$@" > /dev/null 2>&1 || true
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
max() { LC_ALL=C sort -g | tail -1; }

# The package both tools install: 20 files of 4 KiB.
make_new_package() {
    local dir=$work/new
    [ -e "$dir/new.deb" ] && return
    mkdir -p "$dir/tree/zqnew" "$dir/deb/DEBIAN" "$dir/deb/opt/zq"
    python3 - "$dir/tree/zqnew" <<'PY'
import os, sys
for i in range(20):
    d = os.path.join(sys.argv[1], "d%d" % (i % 8))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file%03d.dll" % i), "wb") as f:
        f.write(os.urandom(4096))
PY
    cat > "$dir/header.xml" <<'EOF'
<KIVHeader>
<Name>zqnew</Name>
<Version>1.0</Version>
<Description><EN>benchmark package</EN></Description>
<Platforms><Platform>win-*-*-*</Platform></Platforms>
<InstallRoot>C:\Program Files\ZQ</InstallRoot>
@FILES@
</KIVHeader>
EOF
    sh "$src/data/sample-product/make-package.sh" "$dir/header.xml" "$dir/tree" "$dir/new.kvp"
    cp -a "$dir/tree/zqnew" "$dir/deb/opt/zq/"
    printf 'Package: zqnew\nVersion: 1.0\nArchitecture: all\nMaintainer: bench <bench@example.invalid>\nDescription: benchmark package\n' \
        > "$dir/deb/DEBIAN/control"
    dpkg-deb --root-owner-group -Zgzip --build "$dir/deb" "$dir/new.deb" > /dev/null
}

# dpkg's database of the same shape: package I owns /opt/zq/pkgI/dD/fileF.dll
# with the same contents as the kiv fixture's files; the middle package's
# files exist under the root.
make_dpkg_set() {  # make_dpkg_set DIR N MIDDLE
    python3 - "$@" <<'PY'
import hashlib, os, sys
root, count, middle = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
admin = os.path.join(root, "var/lib/dpkg")
info = os.path.join(admin, "info")
os.makedirs(info, exist_ok=True)
os.makedirs(os.path.join(admin, "updates"), exist_ok=True)
open(os.path.join(admin, "available"), "w").close()
with open(os.path.join(admin, "status"), "w") as status:
    for i in range(count):
        name = "pkg%05d" % i
        status.write("Package: %s\nStatus: install ok installed\nPriority: optional\n"
                     "Architecture: all\nMaintainer: bench <bench@example.invalid>\n"
                     "Version: 7.6.%d\n" % (name, 2000 + i % 900))
        if i > 0:
            status.write("Depends: pkg%05d (>= 7.6)\n" % (i - 1))
        status.write("Description: Benchmark package %d\n\n" % i)
        dirs, lines, sums = set(), [], []
        for f in range(20):
            rel = "opt/zq/%s/d%d/file%03d.dll" % (name, f % 8, f)
            content = ("C:\\Program Files\\ZQ\\%s\\d%d\\file%03d.dll" % (name, f % 8, f)).encode()
            dirs.add("/opt/zq/%s/d%d" % (name, f % 8))
            lines.append("/" + rel)
            sums.append("%s  %s\n" % (hashlib.md5(content).hexdigest(), rel))
            if i == middle:
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as out:
                    out.write(content)
                os.chmod(path, 0o644 if f % 5 else 0o755)
        with open(os.path.join(info, name + ".list"), "w") as out:
            out.write("/.\n/opt\n/opt/zq\n/opt/zq/%s\n" % name)
            out.write("".join(d + "\n" for d in sorted(dirs)))
            out.write("".join(l + "\n" for l in lines))
        with open(os.path.join(info, name + ".md5sums"), "w") as out:
            out.write("".join(sums))
PY
}

make_size() {  # make_size N
    local n=$1 dir=$work/n$1 middle=$(($1 / 2))
    [ -e "$dir/ready" ] && return
    rm -rf "$dir"
    mkdir -p "$dir/kiv/drive_c/Windows" "$dir/dpkg"
    python3 "$src/bench/make_db_fixture.py" "$dir/zqokiv.db" "$n" 20 --tree "$dir/kiv" "$middle"
    cp "$dir/zqokiv.db" "$dir/kiv/drive_c/Windows/zqokiv.db"
    make_dpkg_set "$dir/dpkg" "$n" "$middle"
    cp -a "$dir/dpkg/var/lib/dpkg" "$dir/dpkg-admin.orig"
    touch "$dir/ready"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

run_size() {  # run_size N
    local n=$1 dir=$work/n$1 name
    name=$(printf 'pkg%05d' $(($1 / 2)))
    export ZQ_SYSTEM_ROOT=$dir/kiv
    local dpkg_opts=(--root="$dir/dpkg" --force-not-root --force-unsafe-io --log=/dev/null)
    # A database installed a while ago, without its derived index.
    prep_kiv() {
        cp "$dir/zqokiv.db" "$dir/kiv/drive_c/Windows/zqokiv.db"
        touch -d '1 minute ago' "$dir/kiv/drive_c/Windows/zqokiv.db"
        rm -f "$dir/kiv/drive_c/Windows/zqokiv.idx" "$dir/kiv/drive_c/Windows/zqokiv.pdx"
        rm -rf "$dir/kiv/drive_c/Program Files/ZQ/zqnew"
    }
    prep_dpkg() {
        rm -rf "$dir/dpkg/var/lib/dpkg" "$dir/dpkg/opt/zq/zqnew"
        cp -a "$dir/dpkg-admin.orig" "$dir/dpkg/var/lib/dpkg"
    }
    # Sanity: each side answers the one package.
    "$kivtool" verify "$name" > /dev/null || { echo "scale_bench: kivtool verify $name failed" >&2; exit 1; }
    dpkg "${dpkg_opts[@]}" --verify "$name" || { echo "scale_bench: dpkg --verify $name failed" >&2; exit 1; }

    local op k d kr dr
    for op in install remove query-cold query-change query verify; do
        : > "$work/k.t"; : > "$work/d.t"; : > "$work/k.m"; : > "$work/d.m"
        for ((i = 0; i < pairs; i++)); do
            case $op in
            install)
                # The database as the package manager's last change leaves
                # it, with the derived indexes its save wrote.
                prep_kiv; "$kivtool" install "$work/new/new.kvp" > /dev/null; "$kivtool" remove zqnew > /dev/null; sync
                timed "$kivtool" install "$work/new/new.kvp" >> "$work/k.t"; cat "$work/rss" >> "$work/k.m"
                prep_dpkg; sync
                timed dpkg "${dpkg_opts[@]}" -i "$work/new/new.deb" >> "$work/d.t"; cat "$work/rss" >> "$work/d.m" ;;
            remove)
                prep_kiv; "$kivtool" install "$work/new/new.kvp" > /dev/null; sync
                timed "$kivtool" remove zqnew >> "$work/k.t"; cat "$work/rss" >> "$work/k.m"
                prep_dpkg; dpkg "${dpkg_opts[@]}" -i "$work/new/new.deb" > /dev/null; sync
                timed dpkg "${dpkg_opts[@]}" -r zqnew >> "$work/d.t"; cat "$work/rss" >> "$work/d.m" ;;
            query-cold)
                # No index: a whole load, which leaves the derived index.
                prep_kiv; sync
                timed "$kivtool" query "$name" >> "$work/k.t"; cat "$work/rss" >> "$work/k.m"
                timed dpkg-query --admindir="$dir/dpkg/var/lib/dpkg" -s "$name" >> "$work/d.t"; cat "$work/rss" >> "$work/d.m" ;;
            query-change)
                # The first one-package query after an install.
                prep_kiv; "$kivtool" install "$work/new/new.kvp" > /dev/null; sync
                timed "$kivtool" query "$name" >> "$work/k.t"; cat "$work/rss" >> "$work/k.m"
                prep_dpkg; dpkg "${dpkg_opts[@]}" -i "$work/new/new.deb" > /dev/null; sync
                timed dpkg-query --admindir="$dir/dpkg/var/lib/dpkg" -s "$name" >> "$work/d.t"; cat "$work/rss" >> "$work/d.m" ;;
            query)
                timed "$kivtool" query "$name" >> "$work/k.t"; cat "$work/rss" >> "$work/k.m"
                timed dpkg-query --admindir="$dir/dpkg/var/lib/dpkg" -s "$name" >> "$work/d.t"; cat "$work/rss" >> "$work/d.m" ;;
            verify)
                timed "$kivtool" verify "$name" >> "$work/k.t"; cat "$work/rss" >> "$work/k.m"
                timed dpkg "${dpkg_opts[@]}" --verify "$name" >> "$work/d.t"; cat "$work/rss" >> "$work/d.m" ;;
            esac
        done
        k=$(median < "$work/k.t"); d=$(median < "$work/d.t")
        kr=$(max < "$work/k.m"); dr=$(max < "$work/d.m")
        printf '  N=%-6s %-12s kivtool %8.4fs  dpkg %8.4fs  ratio %6s   peak kivtool %6d KiB  dpkg %6d KiB\n' \
            "$n" "$op" "$k" "$d" "$(ratio "$k" "$d")" "$kr" "$dr"
    done
    prep_kiv
}

echo "scale_bench: median of $pairs alternated pairs; work directory $work"
make_new_package
for n in $sizes; do
    make_size "$n"
    run_size "$n"
done
echo "goals at N=10000: install <= 1.0 (peak <= 64 MiB); query-change <= 2.0 (peak <= 32 MiB); query, verify about 0.6"
