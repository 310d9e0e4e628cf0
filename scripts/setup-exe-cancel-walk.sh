#!/usr/bin/env bash
# Walks the real setup.exe with the keyboard alone (xdotool) on the X display
# in $DISPLAY, twice:
#  1. the install wizard to its settings page, where the default directory
#     is a file: the refusal box, then Browse (a picture of the directory
#     chooser in the run's language; then again, C:\Program Files typed in
#     it and taken), then C:\New\Deep\T typed over the
#     selected field, Next to the summary (the three levels are made), and
#     Escape: the run ends with 113, none of the three levels is left, and
#     the log ends with the cancel's text;
#  2. setup.exe -uninstall over an installation with another application:
#     Next, Escape on the warning, then Escape typed to whatever window has
#     the keys: it must be the wizard, which ends with 120.
# Saves a PNG per step (OUTDIR/setup-exe-cancel-LANG-NN-WHAT.png). Run it
# under xvfb-run; not part of CI.
#
#   scripts/setup-exe-cancel-walk.sh SETUP_EXE KIVTOOL OUTDIR [LANGUAGE]   default: en
set -euo pipefail
setup_exe=$1
kivtool=$2
out=$3
language=${4:-en}
case $language in
  zh-cn) locale=zh_CN.UTF-8 ;; zh-tw) locale=zh_TW.UTF-8 ;; en) locale=en_US.UTF-8 ;;
  ja) locale=ja_JP.UTF-8 ;; ko) locale=ko_KR.UTF-8 ;; *) locale=C.UTF-8 ;;
esac
. "$(dirname "$0")/walk-machine.sh"
walk_machine "$locale" "setup-exe-cancel-$language"
file_at_default_directory

# ---- 1. the install wizard: a deep target, then Escape
start_wizard "$machine/medium/setup.exe" -l "$language" || fail "no window"
welcome_to_settings
sleep 1
keys "$wid" Return
box=$(dialog) || fail "no refusal box for a file as the target"
keys "$box" Return
gone "$box" || fail "the refusal box stayed"
# The focus is in the directory field; Browse is next to it.
keys "$wid" Tab space
chooser=$(dialog) || fail "Browse opened no chooser"
shot Chooser "$chooser"
keys "$chooser" Escape
gone "$chooser" || fail "the chooser stayed"
# Again, now taking a directory of the machine typed in drive form, as it
# shows them: the chooser closes and the field holds it.
keys "$wid" Tab space
chooser=$(dialog) || fail "Browse opened no chooser the second time"
type_into "$chooser" 'C:\Program Files'
shot Chooser-typed "$chooser"
keys "$chooser" Return
gone "$chooser" || fail "the chooser refused C:\\Program Files"
shot Directory-chosen
# The closed chooser gives the keys back to the directory field: its text
# selected and a new directory typed over it.
keys "$wid" ctrl+a
type_into "$wid" 'C:\New\Deep\T'
keys "$wid" Return
sleep 2
[ -d "$machine/drive_c/New/Deep/T" ] || fail "C:\\New\\Deep\\T was not made"
shot InstallSummary
keys "$wid" Escape
ended Escape
[ "$status" -eq 113 ] || fail "Escape ended the run with $status, not 113"
[ ! -e "$machine/drive_c/New" ] || fail "the cancelled run left $(cd "$machine/drive_c" && find New | tr '\n' ' ')"
last=$(tr -d '\r' < "$machine/drive_c/Windows/Temp/odxinstall.log" | grep -v '^[[:space:]]*$' | tail -1)
expected=$(sed -n 's/^SID_INSTALL_USER_CANCEL=//p' "$root/data/setup_$language.loc" | tr -d '\r')
[ "$last" = "$expected" ] || fail "the log ends with \"$last\", not \"$expected\""
echo "setup-exe-cancel-walk: Escape on the summary: 113, no directory left, the log ends with the cancel"

# ---- 2. the uninstall wizard: Escape on the warning, then Escape typed
"$machine/medium/setup.exe" -s -d 'C:\ZQ' -admin secret -l "$language"
target=$machine/drive_c/ZQ
install_other_app "$machine/other" "$kivtool"
start_wizard "$target/setup.exe" -uninstall -l "$language" || fail "no uninstall window"
keys "$wid" Return
# The preparing box gives way to the warning (the wider window).
warning=$(wide_dialog) || fail "no warning came"
shot Warning "$warning"
keys "$warning" Escape
gone "$warning" || fail "the warning stayed"
shot UninstallWelcome-after-warning
# No window is given the keys from here: they go where the wizard put them.
sleep 1
xdotool key Escape
ended "Escape typed after the warning"
[ "$status" -eq 120 ] || fail "the uninstall ended with $status, not 120"
[ -f "$target/VERSION" ] || fail "the product went"
echo "setup-exe-cancel-walk: the keys came back to the uninstall wizard after its warning; $n pictures in $out"
