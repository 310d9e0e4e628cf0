#!/bin/sh
# zqformview saves one picture per page of each wizard and one per dialog,
# each a PNG of the window's size; an unknown form is a usage error (2).
# Offscreen, in a system root of its own. Without any display named, --list
# still lists, --png draws offscreen, and showing a form fails with one line
# (the toolkit alone would abort the process).
#
#   zqformview_test.sh ZQFORMVIEW
set -u
view=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZQ_SYSTEM_ROOT="$work/root" QT_QPA_PLATFORM=offscreen
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# form|number of pictures|one picture's name
while IFS='|' read -r form count sample; do
    "$view" "$form" --png "$work/$form" 2> "$work/err" || fail "$form: exit $?: $(cat "$work/err")"
    got=$(ls "$work/$form" 2>/dev/null | grep -c '\.png$')
    [ "$got" -eq "$count" ] || fail "$form: $got pictures, expected $count"
    head -c 8 "$work/$form/$sample" 2>/dev/null | od -An -c | grep -q 'P   N   G' \
        || fail "$form: $sample is no PNG"
done <<'TABLE'
Setup|11|Setup-RemoveSettings.png
Uninstaller|3|Uninstaller-UninstallProgress.png
UpdateRemove|1|UpdateRemove.png
MultiPurposeDisplay|1|MultiPurposeDisplay.png
ODXMBox|1|ODXMBox.png
DirectoryDialog|1|DirectoryDialog.png
TABLE

[ "$("$view" --list 2>/dev/null | wc -l)" -eq 6 ] || fail "--list does not name six forms"
"$view" NoSuchForm --png "$work/none" 2> /dev/null
[ $? -eq 2 ] || fail "an unknown form is not a usage error"
[ ! -e "$work/none" ] || fail "an unknown form wrote pictures"

nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$view" "$@"; }
[ "$(nodisplay --list 2> "$work/err" | wc -l)" -eq 6 ] || fail "--list without a display: $(cat "$work/err")"
nodisplay ODXMBox --png "$work/nodisplay" 2> "$work/err" || fail "--png without a display: exit $?: $(cat "$work/err")"
[ -f "$work/nodisplay/ODXMBox.png" ] || fail "--png without a display saved no picture"
nodisplay ODXMBox > /dev/null 2> "$work/err"
status=$?
[ "$status" -eq 1 ] || fail "showing a form without a display: exit $status, expected 1"
[ "$(wc -l < "$work/err")" -eq 1 ] && grep -q '^zqformview: no display' "$work/err" ||
    fail "showing a form without a display: $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "zqformview: all passed"
exit "$failures"
