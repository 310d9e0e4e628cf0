#!/usr/bin/env bash
# Walks the real setup.exe on the X display in $DISPLAY with xdotool through
# a new installation over the product installed silently in C:\ZQ, into
# another directory, C:\Neu, with another application of its own below the
# package manager's root: the licence, "New installation" and its warning,
# the password, the directory, the summary, the warning that names the other
# application (Continue), no backup, then the result. The run must end in a
# finished installation in C:\Neu, with the package manager's root there and
# the previous version and the other application gone. Saves a PNG per step
# (OUTDIR/setup-exe-replacement-LANG-NN-WHAT.png). Run it under xvfb-run;
# not part of CI.
#
#   scripts/setup-exe-replacement-walk.sh SETUP_EXE KIVTOOL OUTDIR [LANGUAGE]   default: en
set -euo pipefail
setup_exe=$1
kivtool=$2
out=$3
language=${4:-en}
. "$(dirname "$0")/walk-machine.sh"
walk_machine C.UTF-8 "setup-exe-replacement-$language"

"$machine/medium/setup.exe" -s -d 'C:\ZQ' -admin secret -l en || fail "the silent installation failed"
install_other_app "$machine/other" "$kivtool"
"$kivtool" query 2>/dev/null | grep -q other-app || fail "the other application is not installed"

start_wizard "$machine/medium/setup.exe" -l "$language" || fail "no window"

# Welcome; the licence accepted (the arrow moves the choice to Yes).
keys "$wid" Return Left Return
shot Previous
# The focus is on the chosen "Upgrade"; the arrow moves it to "New
# installation", whose warning opens on Continue.
keys "$wid" Down Return
box=$(dialog) || fail "no warning that the settings are replaced"
shot SettingsWarning "$box"
keys "$box" Return
gone "$box" || fail "the settings warning stayed"
type_into "$wid" fresh
keys "$wid" Tab
type_into "$wid" fresh
keys "$wid" Return
shot InstallSettings
# The settings page opens on the machine name; the directory is the fourth
# field after it.
keys "$wid" Tab Tab Tab ctrl+a
type_into "$wid" 'C:\Neu'
keys "$wid" Return
# The previous version's program group is there already: use it (Yes).
box=$(dialog) || fail "no question about the existing program group"
shot ProgramGroup "$box"
keys "$box" Return
gone "$box" || fail "the program group question stayed"
shot InstallSummary
keys "$wid" Return
# The warning names the other application and opens on Cancel: two Tabs
# past the list reach Continue.
box=$(wide_dialog) || fail "no warning naming the other application"
shot OtherApplication "$box"
keys "$box" Tab Tab space
gone "$box" || fail "the warning naming the other application stayed"
shot Backup
# "No" backup: the arrow moves the choice from Yes.
keys "$wid" Right Return
for _ in $(seq 120); do
  [ -f "$machine/drive_c/Neu/VERSION" ] && grep -q 'install' "$machine/service.log" 2>/dev/null && break
  sleep 1
done
shot InstallComplete
keys "$wid" Return
ended Finish
grep -q 'current=7.6.2778' "$machine/drive_c/Neu/VERSION" || fail "C:\\Neu holds no finished installation"
grep -q 'ODXROOT=C:\\Neu' "$machine/drive_c/Windows/zqokivreg.ini" || fail "the package manager's root is not C:\\Neu"
"$kivtool" query 2>/dev/null | grep -q other-app && fail "the other application was not removed"
[ ! -e "$machine/drive_c/ZQ/zqondarad.exe" ] || fail "the previous version was not removed"
echo "setup-exe-replacement-walk: replaced into C:\\Neu; $n pictures in $out"
