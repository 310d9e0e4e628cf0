#!/bin/sh
# Builds one package or bundle file with GNU tar and gzip: the header
# template's "@FILES@" line becomes the Files list of the payload (archive
# name, SHA-1 sum and permission bits of every file; directories by name),
# and the gzip-compressed archive follows the header text.
#
#   make-package.sh HEADER TREE OUT [PAYLOAD]
#
# HEADER is the header text; TREE the directory whose contents become the
# payload, each path below it the archive name. A bundle's header has no
# "@FILES@" line: its payload entries are package files, not installed files.
# PAYLOAD, when given, receives a copy of the gzip-compressed archive alone.
set -eu
header=$1; tree=$2; out=$3; payload=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Parents before children, names as GNU tar writes them ("dir/" for a
# directory), fixed owner and time so a rebuild gives the same bytes.
(cd "$tree" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort) > "$work/names"
tar --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@0 --no-recursion \
    -C "$tree" -cf "$work/payload.tar" -T "$work/names"
gzip -n -c "$work/payload.tar" > "$work/payload.tar.gz"

# One File per archive entry, in archive order; sums and modes come from
# one sha1sum and one stat run over all files, so large trees stay quick.
tar -tf "$work/payload.tar" > "$work/entries"
grep -v '/$' "$work/entries" > "$work/regular" || true
(cd "$tree" && xargs -r -d '\n' sha1sum < "$work/regular") > "$work/sums"
(cd "$tree" && xargs -r -d '\n' stat -c '%a' < "$work/regular") > "$work/modes"
awk -v sums="$work/sums" -v modes="$work/modes" '
    function xml(s) { gsub(/&/, "\\&amp;", s); gsub(/</, "\\&lt;", s); gsub(/>/, "\\&gt;", s); return s }
    BEGIN { print "<Files>" }
    /\/$/ { printf "<File><Name>%s</Name></File>\n", xml($0); next }
    {
        getline sum < sums; getline mode < modes
        printf "<File><Name>%s</Name><SHASum>%s</SHASum><Mode>%s</Mode></File>\n", xml($0), substr(sum, 1, 40), mode
    }
    END { print "</Files>" }' "$work/entries" > "$work/files"

awk -v files="$work/files" '
    $0 == "@FILES@" { while ((getline line < files) > 0) print line; next }
    { print }' "$header" > "$work/header"
cat "$work/header" "$work/payload.tar.gz" > "$out"
if [ -n "$payload" ]; then cp "$work/payload.tar.gz" "$payload"; fi
