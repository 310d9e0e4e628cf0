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
# With the target C:\ZQ, the same directory: the package manager's root
# stays, so the other application is not asked about and stays, with its
# file in the product's examples directory; the run must end in a finished
# installation in C:\ZQ.
#
#   scripts/setup-exe-replacement-walk.sh SETUP_EXE KIVTOOL OUTDIR [LANGUAGE [TARGET]]
#   defaults: en, C:\Neu
set -euo pipefail
setup_exe=$1
kivtool=$2
out=$3
language=${4:-en}
target=${5:-'C:\Neu'}
case $target in
  'C:\Neu') same=false; shots_of=setup-exe-replacement-$language ;;
  'C:\ZQ') same=true; shots_of=setup-exe-replacement-same-$language ;;
  *) echo "setup-exe-replacement-walk: the target is C:\Neu or C:\ZQ, not $target" >&2; exit 64 ;;
esac
. "$(dirname "$0")/walk-machine.sh"
walk_machine C.UTF-8 "$shots_of"

"$machine/medium/setup.exe" -s -d 'C:\ZQ' -admin secret -l en || fail "the silent installation failed"
install_other_app "$machine/other" "$kivtool"
"$kivtool" query 2>/dev/null | grep -q other-app || fail "the other application is not installed"

starts_before=$(grep -c 'start' "$machine/service.log" || true)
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
type_into "$wid" "$target"
keys "$wid" Return
# The previous version's program group is there already: use it (Yes).
box=$(dialog) || fail "no question about the existing program group"
shot ProgramGroup "$box"
keys "$box" Return
gone "$box" || fail "the program group question stayed"
shot InstallSummary
keys "$wid" Return
if ! $same; then
  # The warning names the other application and opens on Cancel: two Tabs
  # past the list reach Continue.
  box=$(wide_dialog) || fail "no warning naming the other application"
  shot OtherApplication "$box"
  keys "$box" Tab Tab space
  gone "$box" || fail "the warning naming the other application stayed"
fi
shot Backup
# "No" backup: the arrow moves the choice from Yes.
keys "$wid" Right Return
# The completion starts the new service: one more "start" line.
for _ in $(seq 120); do
  [ "$(grep -c 'start' "$machine/service.log" 2>/dev/null)" -gt "$starts_before" ] && break
  sleep 1
done
shot InstallComplete
keys "$wid" Return
ended Finish
leaf=${target#'C:\'}
grep -q 'current=7.6.2778' "$machine/drive_c/$leaf/VERSION" || fail "$target holds no finished installation"
grep -qF "ODXROOT=$target" "$machine/drive_c/Windows/zqokivreg.ini" || fail "the package manager's root is not $target"
if $same; then
  "$kivtool" query 2>/dev/null | grep -q other-app || fail "the other application was removed"
  [ -f "$machine/drive_c/ZQ/examples/other.txt" ] || fail "the other application's file was deleted"
else
  "$kivtool" query 2>/dev/null | grep -q other-app && fail "the other application was not removed"
  [ ! -e "$machine/drive_c/ZQ/zqondarad.exe" ] || fail "the previous version was not removed"
fi
echo "setup-exe-replacement-walk: replaced into $target; $n pictures in $out"
