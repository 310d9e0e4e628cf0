#!/usr/bin/env bash
# Shows that the explorer (tests/setup/explorer.h) fails when setup.exe's
# undo is broken on purpose. It copies this tree (what git tracks, and what
# is new and not ignored) under a temporary directory, builds the copy's
# tests with ccache, runs a part of the explorer's space on the copy as it
# is, then once for each breakage below applied to it alone, and says which
# breakages the explorer caught: a trial that passes on the copy as it is
# fails on the broken one, or fails there for more.
#
#   scripts/explorer-breakages.sh [NAME...]   (default: every breakage)
#
#   JOBS=<n>   parallel parts of each run of the explorer (default 2)
#   WORK=<dir> where the copy is built (default: a new directory under /tmp,
#              kept and named at the end)
# Run by hand, not in CI: each breakage is a build and a run of its part.
#
# The breakages, each a small edit of the code as it stands; one whose code
# has changed so that its edit no longer applies is named as not applied.
#   marks     the roll-back ignores the journal's marks: every node a line
#             names is taken as the run's, whatever stands there now (in
#             the plan and again at the removal)
#   removal   the roll-back skips the removal of the entries the run made
#   step      a failed step of the roll-back (a put-back, the packages'
#             take-off, the registry) is taken as done
#   mkdir     a directory is made without its change point
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
work=${WORK:-$(mktemp -d /tmp/zqbreakages.XXXXXX)}
all=(marks removal step mkdir)
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${all[@]}")

# The part of the space that each breakage should show in: kinds, faults,
# actions and the sample's size (seeded).
part_of() {
    case $1 in
    marks) echo "install,new-other kill,term,eio-once live,all 48" ;;
    removal) echo "install,new-other kill,enospc-once,term none,live 48" ;;
    step) echo "install,new-same-app,uninstall rollback-enospc,rollback-eio,rollback-busy,eio-once none,all 48" ;;
    mkdir) echo "install,new-other kill,enospc-once,recovery-eio none,live 48" ;;
    esac
}

# Applies one breakage to the copy; fails when its code is not there.
apply() {
    local tree=$1 name=$2
    case $name in
    marks)
        perl -0pi -e 's/if \(noted != nullptr && IsNodeAsMade\(\*noted, standing\)\) continue;/if (noted != nullptr) continue;/ or exit 1' \
            "$tree/setup/recoveryplan.cpp" &&
            perl -0pi -e 's/if \(standing == "-" \|\| standing == written\) continue;/continue;/ or exit 1' \
                "$tree/setup/recoveryplan.cpp" &&
            perl -0pi -e 's/return IsNodeAsMade\(mark, zqsetup::NodeMarkAt\(held, name\)\);/return ((void)held, (void)name, true);/ or exit 1' \
                "$tree/setup/uninstallfiles.cpp"
        ;;
    removal)
        perl -0pi -e 's/(bool Installation::RemoveCreatedEntries\(\) \{)/$1\n    return true;/ or exit 1' \
            "$tree/setup/installation.cpp"
        ;;
    step)
        # Every step the roll-back saw fail (a put-back, the packages' take-off,
        # the registry) is taken as done.
        perl -0pi -e 's/bRollBackUnfinished = true;/(void)0;/g or exit 1' "$tree/setup/rollback.cpp"
        ;;
    mkdir)
        # Every level a run makes on its way to a file or directory (the
        # target, the account files' directory, the copies').
        perl -0pi -e 's/if \(const int fault = zqsetup::ChangePoint\("mkdir", level\)\) \{/if (const int fault = 0) {/ or exit 1' \
            "$tree/setup/treewalk.cpp"
        ;;
    *) return 1 ;;
    esac
}

# One part of the explorer on the copy's build: its report, one line a trial.
explore() {
    local label=$1 name=$2 kinds faults actions sample
    read -r kinds faults actions sample <<< "$(part_of "$name")"
    local out=$work/report.$label.$name
    rm -f "$out".*
    local pids=()
    for kind in ${kinds//,/ }; do
        for ((i = 0; i < jobs; i++)); do
            ZQ_EXPLORER_SAMPLE=$sample ZQ_EXPLORER_SEED=7 ZQ_EXPLORER_KNOWN=1 ZQ_EXPLORER_FAULTS=$faults \
                ZQ_EXPLORER_ACTIONS=$actions ZQ_EXPLORER_SHARD="$i/$jobs" ZQ_EXPLORER_REPORT="$out.$kind.$i" \
                "$work/tree/build/tests/setup_tests" --gtest_filter="Kinds/ExplorerTest.*/${kind//-/_}" \
                > "$work/output.$label.$name.$kind.$i" 2>&1 &
            pids+=($!)
        done
    done
    for pid in "${pids[@]}"; do wait "$pid" || true; done
    cat "$out".* 2>/dev/null | sort > "$out" || : > "$out"
}

# Puts the unbroken sources back, as new files: restored with their old
# times, they would look older than the broken build's objects and not be
# built again.
restore() {
    rm -rf "$work/tree/setup" && cp -R --preserve=mode "$work/setup.unbroken" "$work/tree/setup"
}

build() {
    CCACHE_BASEDIR=$work cmake --build "$work/tree/build" -j 3 --target setup_tests setup.exe kivtool > "$work/build.log" 2>&1
}

echo "explorer-breakages: the copy is in $work/tree"
rm -rf "$work/tree"
mkdir -p "$work/tree"
(cd "$root" && git ls-files -z -co --exclude-standard | xargs -0 cp --parents -t "$work/tree")
[ -e "$work/shared" ] || ln -s "$(readlink -f "$root/../shared")" "$work/shared"
CCACHE_BASEDIR=$work cmake -S "$work/tree" -B "$work/tree/build" -G Ninja -DZQ_WERROR=ON \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache > "$work/cmake.log" 2>&1
build || { echo "the copy does not build: $work/build.log" >&2; exit 2; }
rm -rf "$work/setup.unbroken"
cp -a "$work/tree/setup" "$work/setup.unbroken"

summary=()
for name in "${wanted[@]}"; do
    # The part as it is, on the unbroken build (the one before was broken).
    restore
    if ! build; then
        summary+=("$name: the copy as it is does not build ($work/build.log)")
        continue
    fi
    explore base "$name"
    if ! apply "$work/tree" "$name"; then
        summary+=("$name: not applied (its code has changed: update its edit in this script)")
        continue
    fi
    if ! build; then
        summary+=("$name: the broken copy does not build ($work/build.log)")
        continue
    fi
    explore broken "$name"
    # Caught: a trial passing as it is fails broken, or fails for more.
    caught=$(join -t $'\t' -j 1 -o 1.1,1.2,2.2,1.4,2.4 \
        <(cut -f1,2,3,4 "$work/report.base.$name") <(cut -f1,2,3,4 "$work/report.broken.$name") |
        awk -F '\t' '$3 == "fail" && ($2 != "fail" || length($5) > length($4))' | tee "$work/caught.$name" | wc -l)
    trials=$(wc -l < "$work/report.broken.$name")
    if [ "$caught" -gt 0 ]; then
        summary+=("$name: caught by $caught of $trials trials, e.g. $(head -1 "$work/caught.$name" | cut -f1): $(head -1 "$work/caught.$name" | cut -f5 | cut -c1-200)")
    else
        summary+=("$name: NOT caught ($trials trials)")
    fi
done
restore

echo "Breakages caught by the explorer:"
printf '  %s\n' "${summary[@]}"
echo "reports: $work (report.base.NAME, report.broken.NAME, caught.NAME)"
