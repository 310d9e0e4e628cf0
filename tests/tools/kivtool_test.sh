#!/bin/sh
# kivtool's command line: usage errors exit 64 with the usage text on
# stderr and touch nothing; results print as one line of six tab-separated
# fields per record; the exit status is the operation's code; --progress
# draws the meter on stderr only; every code other than 0 is explained on
# stderr with its name and text, and what a code does not tell (a missing
# registry value, a package installed already, a recovered transaction) is
# said there too; query NAME, files and verify's per-file differences. Runs
# on the sample product's packages,
# built here with GNU tar and gzip, in a system root of its own.
#
#   kivtool_test.sh KIVTOOL SOURCE_DIR
set -u
kivtool=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZQ_SYSTEM_ROOT="$work/root"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS NAME -- ARGS...: runs kivtool, keeps stdout and stderr.
expect() {
    want=$1; name=$2; shift 3
    "$kivtool" "$@" > "$work/out" 2> "$work/err"
    got=$?
    [ "$got" -eq "$want" ] || fail "$name: exit $got, expected $want"
}

# ---- usage errors: exit 64, the usage text on stderr, nothing on stdout
while IFS='|' read -r name args; do
    # shellcheck disable=SC2086
    expect 64 "$name" -- $args
    grep -q '^usage:' "$work/err" || fail "$name: no usage text on stderr"
    [ -s "$work/out" ] && fail "$name: wrote to stdout"
done <<'EOF'
no command|
unknown command|frobnicate
install without files|install
install option without value|install --reinstall
install option given twice|install --progress --progress a.kvp
unknown option|install --forced a.kvp
remove without names|remove --check-deps
unpatch without names|unpatch
remove-bundle without tag|remove-bundle
remove-bundle with two tags|remove-bundle a b
smart-remove with two names|smart-remove --forced a b
query with two names|query a b
query option of another command|query --progress
query-file without file|query-file
query-devices with an argument|query-devices x
verify with two names|verify a b
file-id without path|file-id
get-registry without name|get-registry
set-registry without value|set-registry ODXROOT
EOF
[ -e "$ZQ_SYSTEM_ROOT/drive_c/Windows/zqokiv.db" ] && fail "a usage error changed the database"

# ---- --help lists the codes with their names and texts
expect 0 "--help" -- --help
grep -qx '  7 KIV_ERR_NOTFOUND: A package or file was not found.' "$work/out" ||
    fail "--help does not explain code 7: $(cat "$work/out")"
grep -q '^  37 KIV_DOT_NET_FRAMEWORK' "$work/out" || fail "--help stops before the last code"

# ---- answers that find nothing say so and exit non-zero
expect 7 "query of an unknown package" -- query nosuch
grep -qx 'kivtool: 7 KIV_ERR_NOTFOUND: A package or file was not found.' "$work/err" ||
    fail "query nosuch: the code is not explained: $(cat "$work/err")"
printf 'just words\n' > "$work/words.txt"
for f in "$work/none.kvp" "$work/words.txt"; do
    "$kivtool" query-file "$f" > "$work/out" 2> "$work/err"
    [ $? -ne 0 ] || fail "query-file $f: exit 0"
    grep -q 'not a readable package' "$work/err" || fail "query-file $f: no reason: $(cat "$work/err")"
done

expect 0 "--version" -- --version
grep -qx 'kivtool [0-9][0-9.]*' "$work/out" || fail "--version printed '$(cat "$work/out")'"

# ---- the sample product
sh "$src/data/sample-product/build-packages.sh" "$work/pkg" > /dev/null || fail "sample packages not built"

# A first install on a machine where no setup.exe has run: the registry
# value the install root needs is named, with the command that sets it.
expect 7 "install without ODXROOT" -- install "$work/pkg/ondara-base.kvp"
grep -q '^kivtool: the registry value ODXROOT is not set' "$work/err" &&
    grep -q 'kivtool set-registry ODXROOT DIRECTORY' "$work/err" ||
    fail "install without ODXROOT: the value is not named: $(cat "$work/err")"

expect 0 "set-registry" -- set-registry ODXROOT 'C:\Ondara'
[ -s "$work/out" ] && fail "set-registry printed records"

expect 0 "install --progress" -- install --progress "$work/pkg/ondara-base.kvp" "$work/pkg/ondara-web.kvp"
head -c 5 "$work/err" | grep -q '^0% |' || fail "install --progress: no meter on stderr"
grep -q '0% |' "$work/out" && fail "install --progress: meter on stdout"

# Installing an installed, intact package again does nothing, and says so;
# --reinstall replaces it in one transaction, exits 0 and says so.
expect 0 "install of an installed package" -- install "$work/pkg/ondara-base.kvp"
[ -s "$work/out" ] && fail "install of an installed package printed records: $(cat "$work/out")"
grep -q '^kivtool: ondara-base 1.2.0 is already installed' "$work/err" ||
    fail "install of an installed package: not said: $(cat "$work/err")"
expect 0 "install --reinstall" -- install --reinstall ondara-base "$work/pkg/ondara-base.kvp"
awk -F'\t' '$1 == 0 && $2 == "ondara-base" { ok = 1 } END { exit !ok }' "$work/out" ||
    fail "install --reinstall: no record of the installation: $(cat "$work/out")"
grep -q '^kivtool: ondara-base 1.2.0 reinstalled' "$work/err" || fail "install --reinstall: not said: $(cat "$work/err")"
grep -q 'KIV_ERR_REINSTALL' "$work/err" && fail "install --reinstall: explains the refusal it dealt with"
expect 0 "verify after --reinstall" -- verify
"$kivtool" query ondara-web > /dev/null 2>&1 || fail "install --reinstall: what depends on it is gone"

expect 0 "get-registry" -- get-registry ODXROOT
[ "$(cat "$work/out")" = 'C:\Ondara' ] || fail "get-registry printed '$(cat "$work/out")'"
expect 7 "get-registry of an unset name" -- get-registry ODXNEVERSET

# Every line: six fields, a numeric code first, a numeric size last.
check_records() {  # check_records NAME
    awk -F'\t' 'NF != 6 || $1 !~ /^[0-9]+$/ || $6 !~ /^[0-9]+$/ { bad = 1 } END { exit bad }' "$work/out" ||
        fail "$1: a line is not six tab-separated fields: $(cat "$work/out")"
}
expect 0 "query" -- query
check_records query
awk -F'\t' '$1 == 0 && $2 == "ondara-base" && $3 == "1.2.0" && $5 == "ZQ Ondara server core" { ok = 1 }
            END { exit !ok }' "$work/out" || fail "query: no record of ondara-base: $(cat "$work/out")"
[ "$(wc -l < "$work/out")" -eq 2 ] || fail "query: expected two records: $(cat "$work/out")"

# One named package: its fields, a line each; the size is what its files
# take on disk.
expect 0 "query NAME" -- query ondara-web
web="$ZQ_SYSTEM_ROOT/drive_c/Ondara/htdocs"
bytes=$(cat "$web/index.html" "$web/css/ondara.css" "$web/img/logo.bin" | wc -c)
for line in 'Name: ondara-web' 'Version: 1.2.0' 'Description: ZQ Ondara web pages' \
            "Size: $bytes bytes in 3 files" 'Depends: ondara-base 1.2+'; do
    grep -qxF "$line" "$work/out" || fail "query NAME: no line '$line': $(cat "$work/out")"
done
expect 0 "query NAME without dependencies" -- query ondara-base
grep -qx 'Depends: (none)' "$work/out" || fail "query ondara-base: $(cat "$work/out")"

expect 0 "query --lang" -- query --lang XX,DE ondara-base
grep -qx 'Description: ZQ Ondara Serverkern' "$work/out" || fail "query --lang DE: $(cat "$work/out")"

# files: one line per recorded path, its kind first.
expect 0 "files" -- files ondara-base
for line in 'dir	C:\Ondara\conf' 'file	C:\Ondara\conf\httpd.ini' 'file	C:\Ondara\bin\ondara-server'; do
    grep -qxF "$line" "$work/out" || fail "files: no line '$line': $(cat "$work/out")"
done
[ "$(wc -l < "$work/out")" -eq 6 ] || fail "files: expected six paths: $(cat "$work/out")"
expect 7 "files of a package not installed" -- files nosuch
[ -s "$work/out" ] && fail "files nosuch printed paths"

expect 0 "query-file of the bundle" -- query-file "$work/pkg/ondara-extras.kvb"
check_records query-file
for p in ondara-help ondara-examples; do
    cut -f2 "$work/out" | grep -qx "$p" || fail "query-file: $p missing: $(cat "$work/out")"
done

# file-id takes a Windows path text or the host path of the same file.
for path in 'C:\Ondara\conf\httpd.ini' "$ZQ_SYSTEM_ROOT/drive_c/Ondara/conf/httpd.ini"; do
    expect 0 "file-id $path" -- file-id "$path"
    check_records "file-id $path"
    cut -f2 "$work/out" | grep -qx ondara-base || fail "file-id $path: $(cat "$work/out")"
done

expect 0 "verify" -- verify
[ -s "$work/out" ] && fail "verify of intact packages printed: $(cat "$work/out")"

# verify says per file what differs: the code of the first problem, then
# "missing" or the places K (kind), M (permission bits), 5 (content), with
# ? for content that cannot be read. A FIFO where a file was is never
# opened (the check would wait for a writer for ever).
umask 022
while IFS='|' read -r file change code what; do
    path="$ZQ_SYSTEM_ROOT/drive_c/Ondara/$file"
    mode=$(stat -c %a "$path")
    case $change in
        content) echo damaged >> "$path" ;;
        missing) rm "$path" ;;
        directory) rm "$path"; mkdir -m "$mode" "$path" ;;
        fifo) rm "$path"; mkfifo -m "$mode" "$path" ;;
        mode) chmod 700 "$path" ;;
        mode+content) chmod 600 "$path"; echo damaged >> "$path" ;;
    esac
    echo "$file|$code|$what" >> "$work/expected"
done <<'TABLE'
htdocs/index.html|content|5|..5
htdocs/img/logo.bin|directory|27|K.?
htdocs/css/ondara.css|fifo|27|K.?
bin/ondara-server|mode|28|.M.
conf/httpd.ini|mode+content|28|.M5
logs/README.txt|missing|7|missing
TABLE
# The last problem's code: the last package in the database (ondara-base,
# installed again above) has the missing file last.
expect 7 "verify of changed files" -- verify
[ "$(wc -l < "$work/out")" -eq 6 ] || fail "verify: expected a line per changed file: $(cat "$work/out")"
while IFS='|' read -r file code what; do
    awk -F'\t' -v f="$file" -v c="$code" -v w="$what" 'BEGIN { gsub("/", "\\", f); f = "C:\\Ondara\\" f }
        NF == 7 && $5 == f && $1 == c && $2 == w { ok = 1 } END { exit !ok }' "$work/out" ||
        fail "verify: $file: expected code $code and '$what': $(cat "$work/out")"
done < "$work/expected"
for code in 5 7 27 28; do
    grep -q "^kivtool: $code KIV_ERR_.*differs from its record" "$work/err" ||
        fail "verify: code $code not explained as a difference: $(cat "$work/err")"
done
# A changed file is a difference, not damage to a package or the database.
grep -q "damaged" "$work/err" && fail "verify: a changed file called damage: $(cat "$work/err")"

expect 7 "file-id of a path no package owns" -- file-id 'C:\Ondara\nobody.txt'
grep -q 'no installed package owns it' "$work/err" || fail "file-id: no line saying so: $(cat "$work/err")"

# A dependency still needed: the removal is refused, and says why; the check
# is on unless --no-check-deps turns it off.
expect 12 "remove --check-deps of a needed package" -- remove --check-deps ondara-base
check_records "remove --check-deps"
expect 12 "remove of a needed package" -- remove ondara-base
grep -q 'KIV_ERR_DEPENDENCY' "$work/err" || fail "remove: the refusal is not explained: $(cat "$work/err")"
expect 0 "remove --no-check-deps" -- remove --no-check-deps ondara-base

# A transaction killed halfway is undone by the next operation, which says
# so on stderr (besides zqokiv.log).
machine=$ZQ_SYSTEM_ROOT
export ZQ_SYSTEM_ROOT="$work/crash"
"$kivtool" set-registry ODXROOT 'C:\Ondara' > /dev/null 2>&1
ZQ_KIV_CRASH_AT=3 "$kivtool" install "$work/pkg/ondara-base.kvp" > /dev/null 2>&1
[ -e "$ZQ_SYSTEM_ROOT/drive_c/Windows/zqokiv.jnl" ] || fail "the crashed install left no journal"
expect 0 "query after a crash" -- query
grep -q '^kivtool: a transaction that an earlier run left unfinished was rolled back' "$work/err" ||
    fail "query after a crash: the recovery is not said: $(cat "$work/err")"
[ -s "$work/out" ] && fail "query after a crash: the undone install left a package: $(cat "$work/out")"
expect 0 "the next query" -- query
[ -s "$work/err" ] && fail "a recovery is said twice: $(cat "$work/err")"
export ZQ_SYSTEM_ROOT="$machine"

# A database that cannot be read is an error for reads too, and for every
# command that reads it: 5 when the file holds no whole database, 4 when it
# cannot be opened, each with a line naming the file and why; the file
# stays as it was.
db="$ZQ_SYSTEM_ROOT/drive_c/Windows/zqokiv.db"
cp "$db" "$work/good.db"
while IFS='|' read -r kind code why; do
    rm -rf "$db"
    case $kind in
        random) head -c 4096 /dev/urandom > "$db" ;;
        truncated) head -c 300 "$work/good.db" > "$db" ;;
        words) echo 'no database' > "$db" ;;
        empty) : > "$db" ;;
        other-xml) printf '<Catalog>\n\t<KIVHeader>\n\t\t<Name>x</Name>\n\t</KIVHeader>\n</Catalog>\n' > "$db" ;;
        directory) mkdir "$db" ;;
    esac
    [ -f "$db" ] && cp "$db" "$work/bad.db"
    while IFS='|' read -r args; do
        # shellcheck disable=SC2086
        expect "$code" "$kind database, $args" -- $args
        grep -qF "kivtool: the package database C:\Windows\zqokiv.db $why" "$work/err" ||
            fail "$kind database, $args: no line naming the file and why: $(cat "$work/err")"
        [ -f "$db" ] && ! cmp -s "$db" "$work/bad.db" && fail "$kind database, $args: the file changed"
    done <<EOF2
query
query ondara-web
verify
files ondara-web
remove ondara-web
install $work/pkg/ondara-web.kvp
set-registry ODXOTHER C:\Other
query-devices
EOF2
    # A read that takes records names the database in its record.
    expect "$code" "$kind database, query" -- query
    grep -qF 'C:\Windows\zqokiv.db' "$work/out" || fail "$kind database: no record names it: $(cat "$work/out")"
done <<'TABLE'
random|5|is damaged
truncated|5|is damaged
words|5|is damaged
empty|5|is damaged
other-xml|5|is damaged
directory|4|cannot be read
TABLE
rm -rf "$db"
cp "$work/good.db" "$db"

# A look at a machine that is not there makes nothing of it and answers as
# for a machine without packages: an empty list, or not found.
machine=$ZQ_SYSTEM_ROOT
export ZQ_SYSTEM_ROOT="$work/absent/root"
while IFS='|' read -r code args; do
    # shellcheck disable=SC2086
    expect "$code" "missing root, $args" -- $args
    [ "$code" -eq 0 ] && [ -s "$work/out" ] && fail "missing root, $args: printed $(cat "$work/out")"
    [ -e "$work/absent" ] && { fail "missing root, $args: made $(find "$work/absent")"; rm -rf "$work/absent"; }
done <<'TABLE'
0|query
7|query ondara-base
0|verify
7|files ondara-base
7|get-registry ODXROOT
7|file-id C:\Ondara\conf\httpd.ini
0|query-devices
0|query-selectables
0|query-applications
TABLE
# An install on a machine that is not there (or has no packages) of
# packages that need one it does not offer: 12, and a line per need that
# names the package missing and the machine's root, rather than the code's
# text (which speaks of installed packages); nothing is installed.
while IFS='|' read -r files needs; do
    export ZQ_SYSTEM_ROOT="$work/absent/root"
    # shellcheck disable=SC2086
    (cd "$work/pkg" && "$kivtool" install $files) > "$work/out" 2> "$work/err"
    got=$?
    [ "$got" -eq 12 ] || fail "missing root, install $files: exit $got, expected 12: $(cat "$work/err")"
    grep -qxF "kivtool: $needs, which is not installed on the machine at $ZQ_SYSTEM_ROOT" "$work/err" ||
        fail "missing root, install $files: the need is not named: $(cat "$work/err")"
    "$kivtool" query > "$work/out" 2> /dev/null
    [ -s "$work/out" ] && fail "missing root, install $files: installed $(cat "$work/out")"
    rm -rf "$work/absent"
done <<'TABLE'
ondara-web.kvp|ondara-web needs ondara-base 1.2+
ondara-service.kvp|ondara-service needs ondara-base 1.2+
ondara-extras.kvb|ondara-examples needs ondara-web 1.2+
TABLE
export ZQ_SYSTEM_ROOT="$machine"

# An install root on a drive that is not there: the code the package
# manager gives (an internal error, 31), and a line naming the root and
# the missing drive; nothing is installed.
export ZQ_SYSTEM_ROOT="$work/nodrive"
"$kivtool" set-registry ODXROOT 'X:\Ondara' > /dev/null 2>&1
expect 31 "install root on a missing drive" -- install "$work/pkg/ondara-base.kvp"
grep -qxF 'kivtool: the install root X:\Ondara cannot be made: the drive X: is not there' "$work/err" ||
    fail "install root on a missing drive: not named: $(cat "$work/err")"
"$kivtool" query > "$work/out" 2> /dev/null
[ -s "$work/out" ] && fail "install root on a missing drive: installed $(cat "$work/out")"
export ZQ_SYSTEM_ROOT="$machine"

# A lock another process keeps for the whole wait: 16, and the line names
# the lock file and its holder. The wait is shortened here.
if command -v flock > /dev/null; then
    lck=$ZQ_SYSTEM_ROOT/drive_c/Windows/zqokiv.lck
    holder=$work/busy
    mkdir "$holder" && mkfifo "$holder/release" "$holder/held"
    (flock -x "$lck" sh -c "echo locked > '$holder/held'; cat '$holder/release' > /dev/null") &
    holding=$!
    read -r _ < "$holder/held"
    while IFS='|' read -r args; do
        # shellcheck disable=SC2086
        ZQ_KIVTOOL_LOCK_WAIT_MS=0 "$kivtool" $args > "$work/out" 2> "$work/err"
        got=$?
        [ "$got" -eq 16 ] || fail "$args beside a held lock: exit $got, expected 16: $(cat "$work/err")"
        grep -qxF 'kivtool: the lock file C:\Windows\zqokiv.lck is held by another process' "$work/err" ||
            fail "$args beside a held lock: the lock file is not named: $(cat "$work/err")"
    done <<TABLE
query
set-registry ODXBUSY C:\Busy
install $work/pkg/ondara-extras.kvb
TABLE
    echo done > "$holder/release"
    wait "$holding"
fi

# Unset, the root is /var/lib/zq-system: looked at only where it is not
# there, so that the machine's own is never touched.
if [ -e /var/lib/zq-system ]; then
    echo "skipped: the look at the default root (/var/lib/zq-system exists here)"
else
    mkdir "$work/home" "$work/tmp"
    env -u ZQ_SYSTEM_ROOT HOME="$work/home" TMPDIR="$work/tmp" "$kivtool" query > "$work/out" 2> "$work/err"
    got=$?
    [ "$got" -eq 0 ] || fail "unset root, query: exit $got: $(cat "$work/err")"
    if [ -e /var/lib/zq-system ]; then
        fail "unset root, query: made /var/lib/zq-system"
        rm -rf /var/lib/zq-system
    fi
fi
export ZQ_SYSTEM_ROOT="$machine"

# Where the package needs a directory, a link (to a directory elsewhere)
# or a file stands, and no package owns it: the install is refused with 9,
# its record and a line naming that path and what it is, never as another
# package's file; nothing is written through the link.
machine=$ZQ_SYSTEM_ROOT
while IFS='|' read -r name what line; do
    export ZQ_SYSTEM_ROOT="$work/linked-$name"
    "$kivtool" set-registry ODXROOT 'C:\Ondara' > /dev/null 2>&1
    mkdir -p "$ZQ_SYSTEM_ROOT/drive_c/Ondara" "$work/elsewhere-$name"
    case $what in
        link) ln -s "$work/elsewhere-$name" "$ZQ_SYSTEM_ROOT/drive_c/Ondara/conf" ;;
        file) echo mine > "$ZQ_SYSTEM_ROOT/drive_c/Ondara/conf" ;;
    esac
    expect 9 "$name" -- install "$work/pkg/ondara-base.kvp"
    awk -F'\t' '$1 == 9 && $4 == "C:\\Ondara\\conf" { ok = 1 } END { exit !ok }' "$work/out" ||
        fail "$name: no record names the path: $(cat "$work/out")"
    grep -qxF "kivtool: C:\\Ondara\\conf is $line where the package needs a directory" "$work/err" ||
        fail "$name: the path is not named as $line: $(cat "$work/err")"
    grep -q 'another installed package' "$work/err" && fail "$name: called another package's file: $(cat "$work/err")"
    [ -z "$(ls -A "$work/elsewhere-$name")" ] || fail "$name: written through: $(ls -A "$work/elsewhere-$name")"
done <<'TABLE'
link at a package directory|link|a symbolic link
file at a package directory|file|a file
TABLE
export ZQ_SYSTEM_ROOT="$machine"

# A user who may only read the machine: a look answers as it does for
# root, takes no lock it would have to make, and writes nothing; what it
# cannot read, or may not trust yet, it says. Changes stay refused.
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv > /dev/null; then
    echo "skipped: reads by a user who may only read (needs root and setpriv to run as another user)"
else
    reader() { setpriv --reuid=65534 --regid=65534 --clear-groups "$kivtool" "$@"; }
    chmod 755 "$work"
    win=$ZQ_SYSTEM_ROOT/drive_c/Windows
    chmod 644 "$win/zqokiv.db" "$win/zqokivreg.ini"
    [ -e "$win/zqokiv.idx" ] && chmod 644 "$win/zqokiv.idx"
    while IFS='|' read -r state args; do
        case $state in
            left) touch "$win/zqokiv.lck"; chmod 644 "$win/zqokiv.lck" ;;
            *) rm -f "$win/zqokiv.lck" ;;
        esac
        # shellcheck disable=SC2086
        "$kivtool" $args > "$work/root.out" 2> /dev/null
        want=$?
        [ "$state" = left ] && { touch "$win/zqokiv.lck"; chmod 644 "$win/zqokiv.lck"; }
        find "$win" -mindepth 1 -maxdepth 1 | sort > "$work/names.before"
        # shellcheck disable=SC2086
        reader $args > "$work/out" 2> "$work/err"
        got=$?
        [ "$got" -eq "$want" ] || fail "reader, $state, $args: exit $got, root's $want: $(cat "$work/err")"
        cmp -s "$work/out" "$work/root.out" || fail "reader, $state, $args: $(cat "$work/out") against root's $(cat "$work/root.out")"
        find "$win" -mindepth 1 -maxdepth 1 | sort | cmp -s - "$work/names.before" || fail "reader, $state, $args: the Windows directory changed"
    done <<'TABLE'
none|query
none|query ondara-web
none|verify
none|files ondara-web
none|get-registry ODXROOT
none|file-id C:\Ondara\htdocs\index.html
none|query-applications
left|query
left|verify ondara-web
TABLE
    rm -f "$win/zqokiv.lck"

    while IFS='|' read -r name code line args; do
        case $name in
            unreadable) chmod 600 "$win/zqokiv.db" ;;
            change) chmod 644 "$win/zqokiv.db" ;;
        esac
        # shellcheck disable=SC2086
        reader $args > "$work/out" 2> "$work/err"
        got=$?
        [ "$got" -eq "$code" ] || fail "reader, $name: exit $got, expected $code: $(cat "$work/err")"
        grep -qF "$line" "$work/err" || fail "reader, $name: no line '$line': $(cat "$work/err")"
    done <<'TABLE'
unreadable|4|the package database C:\Windows\zqokiv.db cannot be read: Permission denied|query
change|9|the lock file C:\Windows\zqokiv.lck cannot be used: it cannot be written|set-registry ODXOTHER C:\Other
TABLE

    # A transaction that a crash cut off is no state to answer from: the
    # reader, who may not complete it, says so; root's next look does.
    machine=$ZQ_SYSTEM_ROOT
    export ZQ_SYSTEM_ROOT="$work/rcrash"
    "$kivtool" set-registry ODXROOT 'C:\Ondara' > /dev/null 2>&1
    ZQ_KIV_CRASH_AT=3 "$kivtool" install "$work/pkg/ondara-base.kvp" > /dev/null 2>&1
    chmod -R go+rX "$ZQ_SYSTEM_ROOT"
    reader query > "$work/out" 2> "$work/err"
    got=$?
    [ "$got" -eq 9 ] || fail "reader after a crash: exit $got, expected 9: $(cat "$work/err")"
    grep -q 'left unfinished (C:\\Windows\\zqokiv.jnl)' "$work/err" ||
        fail "reader after a crash: the journal is not named: $(cat "$work/err")"
    [ -e "$ZQ_SYSTEM_ROOT/drive_c/Windows/zqokiv.jnl" ] || fail "reader after a crash: the journal went"
    expect 0 "root after the reader" -- query

    # Without a lock file to share, a read overtaken by a transaction that
    # begins and ends while it runs answers 16 and prints nothing of what
    # it saw: not the list of files, not verify's differences (which name
    # records the overtaken read no longer has).
    hold=$work/hold
    mkdir "$hold" && mkfifo "$hold/held" "$hold/go" && chmod -R 777 "$hold"
    # A read (the arguments) held at its end. Its end is told through the
    # same FIFO, so that a read that never reaches its hold ends the wait as
    # well.
    start_held_read() {
        (
            ZQ_TEST_HOLD_AT=kivreadend ZQ_TEST_HOLD_DIR=$hold reader "$@" < /dev/null > "$work/out" 2> "$work/err"
            echo "$?" > "$work/read.rc"
            echo ended > "$hold/held"
        ) &
        read -r first < "$hold/held"
    }
    "$kivtool" install "$work/pkg/ondara-base.kvp" > /dev/null 2>&1 || fail "install beside the reader failed"
    chmod -R go+rX "$ZQ_SYSTEM_ROOT"
    echo damaged >> "$ZQ_SYSTEM_ROOT/drive_c/Ondara/conf/httpd.ini"
    rm "$ZQ_SYSTEM_ROOT/drive_c/Ondara/logs/README.txt"
    n=0
    while IFS='|' read -r args; do
        n=$((n + 1))
        # shellcheck disable=SC2086
        start_held_read $args
        if [ "$first" = ended ]; then
            fail "$args without a lock file to share never reached its end: exit $(cat "$work/read.rc"): $(cat "$work/err")"
        else
            "$kivtool" set-registry "ODXOTHER$n" 'C:\Other' < /dev/null > /dev/null 2>&1 || fail "the change beside a held $args failed"
            echo go > "$hold/go"
            read -r _ < "$hold/held"
            got=$(cat "$work/read.rc")
            [ "$got" -eq 16 ] || fail "$args overtaken by a change: exit $got, expected 16: $(cat "$work/err")"
            [ -s "$work/out" ] && fail "$args overtaken by a change printed $(cat "$work/out")"
        fi
        wait
    done <<'TABLE'
query
verify
verify ondara-base
files ondara-base
query ondara-base
TABLE

    # A reader never locks, not even a lock file left behind: a change beside
    # a held read takes the lock at once (it never reaches its wait for the
    # lock), and the read it overtook answers 16.
    lck=$ZQ_SYSTEM_ROOT/drive_c/Windows/zqokiv.lck
    touch "$lck"
    chmod 644 "$lck"
    writing=$work/writing
    mkdir "$writing" && mkfifo "$writing/held" "$writing/go"
    start_held_read query
    if [ "$first" = ended ]; then
        fail "a read beside a left lock file never reached its end: exit $(cat "$work/read.rc"): $(cat "$work/err")"
    else
        (
            ZQ_TEST_HOLD_AT=kivlockwait ZQ_TEST_HOLD_DIR=$writing "$kivtool" set-registry ODXTHIRD 'C:\Third' \
                < /dev/null > /dev/null 2> "$work/write.err"
            echo "$?" > "$work/write.rc"
            echo ended > "$writing/held"
        ) &
        read -r waited < "$writing/held"
        if [ "$waited" != ended ]; then
            fail "a change beside a read waited for it"
            echo go > "$writing/go"
            read -r _ < "$writing/held"
        fi
        [ "$(cat "$work/write.rc")" -eq 0 ] || fail "the change beside a read: exit $(cat "$work/write.rc"): $(cat "$work/write.err")"
        echo go > "$hold/go"
        read -r _ < "$hold/held"
        [ "$(cat "$work/read.rc")" -eq 16 ] || fail "a read overtaken beside a left lock file: exit $(cat "$work/read.rc")"
    fi
    wait

    # A transaction at work (its lock file locked) is waited for: the read
    # reaches its wait for the lock, and once the holder is gone it answers
    # as root does.
    if command -v flock > /dev/null; then
        "$kivtool" query > "$work/root.out" 2> /dev/null
        holder=$work/holder
        mkdir "$holder" && mkfifo "$holder/release" "$holder/held"
        (flock -x "$lck" sh -c "echo locked > '$holder/held'; cat '$holder/release' > /dev/null") &
        holding=$!
        read -r _ < "$holder/held"
        rm -rf "$hold" && mkdir "$hold" && mkfifo "$hold/held" "$hold/go" && chmod -R 777 "$hold"
        (
            ZQ_TEST_HOLD_AT=kivlockwait ZQ_TEST_HOLD_DIR=$hold reader query < /dev/null > "$work/out" 2> "$work/err"
            echo "$?" > "$work/read.rc"
            echo ended > "$hold/held"
        ) &
        read -r first < "$hold/held"
        [ "$first" = ended ] && fail "a read beside a held lock did not wait: exit $(cat "$work/read.rc"): $(cat "$work/err")"
        echo done > "$holder/release"
        wait "$holding"
        if [ "$first" != ended ]; then
            echo go > "$hold/go"
            read -r _ < "$hold/held"
        fi
        [ "$(cat "$work/read.rc")" -eq 0 ] || fail "a read after a held lock: exit $(cat "$work/read.rc"): $(cat "$work/err")"
        cmp -s "$work/out" "$work/root.out" || fail "a read after a held lock: $(cat "$work/out") against root's $(cat "$work/root.out")"
        wait
    fi

    # The lock file a killed change leaves is root's alone: no other user
    # may open it, so none can hold it shared and lock root's changes out.
    ZQ_KIV_CRASH_AT=3 "$kivtool" install "$work/pkg/ondara-web.kvp" > /dev/null 2>&1
    [ -e "$lck" ] || fail "a killed change left no lock file"
    [ "$(stat -c %a "$lck")" = 600 ] || fail "the lock file a killed change left is mode $(stat -c %a "$lck")"
    if command -v flock > /dev/null; then
        setpriv --reuid=65534 --regid=65534 --clear-groups flock -n -s "$lck" true 2> /dev/null &&
            fail "another user holds the lock file shared"
    fi
    expect 0 "root's change after a killed one" -- set-registry ODXFOURTH 'C:\Fourth'
    export ZQ_SYSTEM_ROOT="$machine"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "kivtool: all checks passed"
