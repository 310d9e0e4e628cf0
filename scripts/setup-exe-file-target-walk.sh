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
setup_exe=$1
out=$2
. "$(dirname "$0")/walk-machine.sh"
walk_machine C.UTF-8 setup-exe-file-target
file_at_default_directory

start_wizard "$machine/medium/setup.exe" -l en || fail "no window"
welcome_to_settings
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
type_into "$wid" 'C:\Other'
keys "$wid" Return
sleep 2
[ -d "$machine/drive_c/Other" ] || fail "the directory typed instead was not made"
shot InstallSummary
keys "$wid" Escape
ended Escape
[ ! -e "$machine/drive_c/Other" ] || fail "the run ended without an install and left C:\\Other"
echo "setup-exe-file-target-walk: refused, kept the page, made nothing; $n pictures in $out"
