#!/usr/bin/env bash
# Walks the real setup.exe on the X display in $DISPLAY with xdotool to the
# settings page of a new installation whose default directory, C:\Program
# Files\ZQ Ondara, is a file: Next must show the refusal box and keep the
# page, with nothing made; another directory typed over the selected field
# then leads to the summary, and Escape ends the run without a directory
# left behind. Saves a PNG per step (OUTDIR/setup-exe-file-target-NN-WHAT.png).
# Run it under xvfb-run; not part of CI.
#
#   scripts/setup-exe-file-target-walk.sh SETUP_EXE OUTDIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
setup_exe=$1
out=$2
mkdir -p "$out"
unset LC_ALL LC_MESSAGES LC_CTYPE LANGUAGE
export LANG=C.UTF-8
machine=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$machine"' EXIT
sh "$root/data/build-medium.sh" "$machine/medium" "$setup_exe" > /dev/null
export ZQ_SYSTEM_ROOT=$machine ZQ_TEST_SERVICE_LOG=$machine/service.log
programs="$machine/drive_c/Program Files"
mkdir -p "$programs"
printf 'a file\n' > "$programs/ZQ Ondara"

fail() { echo "setup-exe-file-target-walk: $*" >&2; exit 1; }
"$machine/medium/setup.exe" -l en &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --class "^setup$" | head -1)
[ -n "$wid" ] || fail "no window"

n=0
shot() {  # shot WHAT [WINDOW]
  n=$((n + 1))
  sleep 1
  import -screen -window "${2:-$wid}" "$out/$(printf 'setup-exe-file-target-%02d-%s.png' "$n" "$1")"
}
. "$(dirname "$0")/walk-dialog.sh"

# Welcome; the licence accepted (the focus opens on No, Left chooses Yes);
# the same password twice.
keys "$wid" Return
keys "$wid" Left Return
sleep 1
xdotool windowfocus --sync "$wid" type --delay 50 "secret"
keys "$wid" Tab
xdotool windowfocus --sync "$wid" type --delay 50 "secret"
keys "$wid" Return
shot InstallSettings
before=$(find "$machine/drive_c" | sort)
keys "$wid" Return
box=$(dialog) || fail "no refusal box for a file as the target"
shot Refusal "$box"
keys "$box" Return
gone "$box" || fail "the refusal box stayed"
shot InstallSettings-again
[ -f "$programs/ZQ Ondara" ] || fail "the file in the way is gone"
[ "$(find "$machine/drive_c" | sort)" = "$before" ] || fail "the refusal made something on C:"
# The field is selected: typing replaces it.
xdotool windowfocus --sync "$wid" type --delay 50 'C:\Other'
keys "$wid" Return
sleep 2
[ -d "$machine/drive_c/Other" ] || fail "the directory typed instead was not made"
shot InstallSummary
keys "$wid" Escape
for _ in $(seq 30); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 1
done
kill -0 "$pid" 2>/dev/null && fail "setup.exe did not end after Escape"
wait "$pid" || true
pid=
[ ! -e "$machine/drive_c/Other" ] || fail "the run ended without an install and left C:\\Other"
echo "setup-exe-file-target-walk: refused, kept the page, made nothing; $n pictures in $out"
