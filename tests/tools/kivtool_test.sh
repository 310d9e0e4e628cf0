#!/bin/sh
# kivtool's command line: usage errors exit 64 with the usage text on
# stderr and touch nothing; results print as one line of six tab-separated
# fields per record; the exit status is the operation's code; --progress
# draws the meter on stderr only; every code other than 0 is explained on
# stderr with its name and text. Runs on the sample product's packages,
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

# ---- the sample product
sh "$src/data/sample-product/build-packages.sh" "$work/pkg" > /dev/null || fail "sample packages not built"
expect 0 "set-registry" -- set-registry ODXROOT 'C:\Ondara'
[ -s "$work/out" ] && fail "set-registry printed records"

expect 0 "install --progress" -- install --progress "$work/pkg/ondara-base.kvp" "$work/pkg/ondara-web.kvp"
head -c 5 "$work/err" | grep -q '^0% |' || fail "install --progress: no meter on stderr"
grep -q '0% |' "$work/out" && fail "install --progress: meter on stdout"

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

expect 0 "query --lang" -- query --lang XX,DE ondara-base
check_records "query --lang"
cut -f5 "$work/out" | grep -qx 'ZQ Ondara Serverkern' || fail "query --lang DE: $(cat "$work/out")"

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
[ -s "$work/out" ] && check_records verify
echo damaged >> "$ZQ_SYSTEM_ROOT/drive_c/Ondara/htdocs/index.html"
expect 5 "verify after damage" -- verify ondara-web
check_records "verify after damage"
grep -q 'htdocs' "$work/out" || fail "verify after damage: the file is not named: $(cat "$work/out")"

expect 7 "file-id of a path no package owns" -- file-id 'C:\Ondara\nobody.txt'
grep -q 'no installed package owns it' "$work/err" || fail "file-id: no line saying so: $(cat "$work/err")"

# A dependency still needed: the removal is refused, and says why; the check
# is on unless --no-check-deps turns it off.
expect 12 "remove --check-deps of a needed package" -- remove --check-deps ondara-base
check_records "remove --check-deps"
expect 12 "remove of a needed package" -- remove ondara-base
grep -q 'KIV_ERR_DEPENDENCY' "$work/err" || fail "remove: the refusal is not explained: $(cat "$work/err")"
expect 0 "remove --no-check-deps" -- remove --no-check-deps ondara-base

# A database that cannot be read is an error for reads too.
echo 'no database' > "$ZQ_SYSTEM_ROOT/drive_c/Windows/zqokiv.db"
expect 31 "query of an unreadable database" -- query
grep -q 'zqokiv.db' "$work/out" || fail "query: the database is not named: $(cat "$work/out")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "kivtool: all checks passed"
