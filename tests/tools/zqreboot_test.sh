#!/bin/sh
# zqreboot, the simulated restart, run as a child process on a system root
# of its own. The pending operations are written into the hive by hand, in
# the form Windows keeps them, so the tool is checked against the format and
# not against our own writer. Usage errors exit 64 and touch nothing; the
# pairs are carried out in order, one printed line each; the value and the
# reboot request are gone afterwards; a deletion deletes only the node
# queued with it, and never goes through a link; a failed operation exits 1.
#
#   zqreboot_test.sh ZQREBOOT
set -u
zqreboot=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
export ZQ_SYSTEM_ROOT="$root"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$root/registry" "$root/drive_c/Ondara/doc" "$root/drive_c/Windows/Temp" "$root/drive_c/Full"
: > "$root/drive_c/Ondara/setup.exe"
: > "$root/drive_c/Ondara/doc/readme.txt"
: > "$root/drive_c/Full/keep.txt"
echo new > "$root/drive_c/a.new"
echo old > "$root/drive_c/a.dll"
echo b > "$root/drive_c/b.new"
echo taken > "$root/drive_c/b.dll"
ln -s "$root/drive_c/Full/keep.txt" "$root/drive_c/link"
echo "flags=2" > "$root/reboot.request"

# Pairs: source, destination (empty: delete; "!": may replace), then the
# list's closing empty string.
cat > "$root/registry/hklm.hive" <<'HIVE'
ZQREGISTRY 1

[SOFTWARE\Zaquent\ZQ Ondara]
"version"=sz:"7.6.2778\0"

[SYSTEM\CurrentControlSet\Control\Session Manager]
"PendingFileRenameOperations"=multi_sz:"\\??\\C:\\Ondara\\doc\\readme.txt\0\0\\??\\C:\\Ondara\\doc\0\0\\??\\C:\\Ondara\\setup.exe\0\0\\??\\C:\\Ondara\\gone.log\0\0\\??\\C:\\Full\0\0\\??\\C:\\link\0\0\\??\\C:\\a.new\0!\\??\\C:\\a.dll\0\\??\\C:\\Ondara\0\0\0"
HIVE

# ---- usage errors: exit 64, usage on stderr, nothing done
for args in "now" "--help extra"; do
    # shellcheck disable=SC2086
    "$zqreboot" $args > "$work/out" 2> "$work/err"
    [ $? -eq 64 ] || fail "zqreboot $args: not exit 64"
    grep -q '^usage:' "$work/err" || fail "zqreboot $args: no usage text"
done
"$zqreboot" --help > "$work/out" 2> /dev/null || fail "--help failed"
grep -q '^usage:' "$work/out" || fail "--help: no usage on stdout"
[ -e "$root/drive_c/Ondara/setup.exe" ] || fail "a usage error deleted a file"

# ---- the restart
"$zqreboot" > "$work/out" 2> "$work/err" || fail "restart: exit $?"
cat > "$work/expected" <<'OUT'
deleted C:\Ondara\doc\readme.txt
removed directory C:\Ondara\doc
deleted C:\Ondara\setup.exe
already gone: C:\Ondara\gone.log
kept directory C:\Full: not empty
deleted C:\link
renamed C:\a.new to C:\a.dll
removed directory C:\Ondara
cleared PendingFileRenameOperations
cleared the reboot request
OUT
cmp -s "$work/out" "$work/expected" || { fail "restart printed:"; cat "$work/out"; }
[ -s "$work/err" ] && fail "restart wrote to stderr: $(cat "$work/err")"
[ -e "$root/drive_c/Ondara" ] && fail "the target directory is still there"
[ -e "$root/drive_c/Full/keep.txt" ] || fail "a non-empty directory lost its file"
[ -e "$root/drive_c/link" ] && fail "the link is still there"
[ "$(cat "$root/drive_c/a.dll")" = new ] || fail "a.dll was not replaced"
[ -e "$root/reboot.request" ] && fail "the reboot request is still there"
grep -q PendingFileRenameOperations "$root/registry/hklm.hive" && fail "the pending value is still in the hive"
grep -q '"version"=sz:"7.6.2778\\0"' "$root/registry/hklm.hive" || fail "other values were lost"

# ---- nothing left to do
"$zqreboot" > "$work/out" 2>&1 || fail "second restart: exit $?"
[ "$(cat "$work/out")" = "nothing pending" ] || fail "second restart printed: $(cat "$work/out")"

# ---- queued nodes: a deletion whose node is given deletes only that node;
# one without (an older queue) deletes what it reaches, never through a link
mkdir -p "$root/drive_c/app/s2" "$work/outside/s2"
echo queued > "$root/drive_c/app/s2/mine.txt"
echo user > "$root/drive_c/app/s2/theirs.txt"
echo old > "$root/drive_c/app/plain.txt"
echo outside > "$work/outside/s2/f3.txt"
echo canary > "$work/outside/canary.txt"
ln -s "$work/outside" "$root/drive_c/app/d07"
node() {
    printf '%o %s %s' $(( 0x$(stat -c %f "$1") & 0xF000 )) "$(stat -c %d "$1")" "$(stat -c %i "$1")"
}
cat > "$root/registry/hklm.hive" <<HIVE
ZQREGISTRY 1
[SYSTEM\\CurrentControlSet\\Control\\Session Manager]
"PendingFileRenameOperations"=multi_sz:"\\\\??\\\\C:\\\\app\\\\s2\\\\mine.txt\\0\\0\\\\??\\\\C:\\\\app\\\\s2\\\\theirs.txt\\0\\0\\\\??\\\\C:\\\\app\\\\d07\\\\s2\\\\f3.txt\\0\\0\\\\??\\\\C:\\\\app\\\\plain.txt\\0\\0\\0"
"ZQPendingDeletionNodes"=multi_sz:"\\\\??\\\\C:\\\\app\\\\s2\\\\mine.txt\\0$(node "$root/drive_c/app/s2/mine.txt")\\0\\\\??\\\\C:\\\\app\\\\s2\\\\theirs.txt\\0100000 1 1\\0\\0"
HIVE
"$zqreboot" > "$work/out" 2> "$work/err" || fail "queued nodes: exit $?"
cat > "$work/expected" <<'OUT'
deleted C:\app\s2\mine.txt
kept C:\app\s2\theirs.txt: not the one queued for deletion
kept C:\app\d07\s2\f3.txt: C:\app\d07 is a link
deleted C:\app\plain.txt
cleared PendingFileRenameOperations
OUT
cmp -s "$work/out" "$work/expected" || { fail "queued nodes printed:"; cat "$work/out" "$work/err"; }
[ "$(cat "$root/drive_c/app/s2/theirs.txt")" = user ] || fail "another node at a queued path was deleted"
[ "$(cat "$work/outside/s2/f3.txt")" = outside ] || fail "a deletion went through a link"
[ "$(cat "$work/outside/canary.txt")" = canary ] || fail "the canary outside changed"
grep -q ZQPendingDeletionNodes "$root/registry/hklm.hive" && fail "the queued nodes are still in the hive"

# ---- a rename onto an existing file without "!" fails, is reported, exit 1
cat > "$root/registry/hklm.hive" <<'HIVE'
ZQREGISTRY 1
[SYSTEM\CurrentControlSet\Control\Session Manager]
"PendingFileRenameOperations"=multi_sz:"\\??\\C:\\b.new\0\\??\\C:\\b.dll\0\0"
HIVE
"$zqreboot" > "$work/out" 2>&1
[ $? -eq 1 ] || fail "failed rename: not exit 1"
grep -q '^failed to rename C:\\b.new to C:\\b.dll: ' "$work/out" || fail "failed rename printed: $(cat "$work/out")"
[ "$(cat "$root/drive_c/b.dll")" = taken ] || fail "b.dll was replaced"

# ---- an unreadable hive: exit 1, nothing done
printf 'not a hive\n' > "$root/registry/hklm.hive"
"$zqreboot" > "$work/out" 2> "$work/err"
[ $? -eq 1 ] || fail "unreadable hive: not exit 1"
[ -s "$work/err" ] || fail "unreadable hive: nothing on stderr"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "zqreboot: all checks passed"
