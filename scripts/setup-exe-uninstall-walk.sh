#!/usr/bin/env bash
# Walks the real setup.exe -uninstall through a standard or a complete
# uninstall on the X display in $DISPLAY with xdotool, saving a PNG of every
# page and box on the way: OUTDIR/setup-exe-uninstall-LANG-MODE-NN-WHAT.png.
# Run it under xvfb-run (scripts/wizard-screenshots.sh does).
#
#   scripts/setup-exe-uninstall-walk.sh SETUP_EXE KIVTOOL OUTDIR [LANGUAGE [MODE]]
#
# LANGUAGE defaults to en, MODE (standard or complete) to standard.
#
# The machine is a fresh system root in a temporary directory: the sample
# medium (with the given setup.exe) installs the product silently, then
# kivtool adds another application, so that the warning that lists it
# shows. The copy of setup.exe in the product's directory runs with
# -uninstall -l LANGUAGE and LANG set to the language's locale. Exits
# non-zero when a page or box does not come, or when the run does not end
# in a finished uninstall (exit status 0, no package left but the other
# application's, which the warning's Continue removes too).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
setup_exe=$1
kivtool=$2
out=$3
language=${4:-en}
mode=${5:-standard}
case $mode in
  standard|complete) ;;
  *) echo "setup-exe-uninstall-walk: the mode is standard or complete, not $mode" >&2; exit 64 ;;
esac
mkdir -p "$out"
machine=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$machine"' EXIT

case $language in
  zh-cn) locale=zh_CN.UTF-8 ;;
  zh-tw) locale=zh_TW.UTF-8 ;;
  *) locale=${language}_$(echo "$language" | tr '[:lower:]' '[:upper:]').UTF-8 ;;
esac
[ "$language" = en ] && locale=en_US.UTF-8
[ "$language" = ja ] && locale=ja_JP.UTF-8

export ZQ_SYSTEM_ROOT=$machine ZQ_TEST_SERVICE_LOG=$machine/service.log
sh "$root/data/build-medium.sh" "$machine/medium" "$setup_exe" > /dev/null
"$machine/medium/setup.exe" -s -d 'C:\ZQ' -admin secret -l "$language"
target=$machine/drive_c/ZQ

. "$(dirname "$0")/walk-dialog.sh"
# Another application: the warning lists it before anything is removed.
install_other_app "$machine/other" "$kivtool"

LANG=$locale "$target/setup.exe" -uninstall -l "$language" &
pid=$!
# The window's class is "setup"; its title is the language's.
wid=$(timeout 60 xdotool search --sync --onlyvisible --class "^setup$" | head -1)

n=0
name() { printf '%s/setup-exe-uninstall-%s-%s-%02d-%s.png' "$out" "$language" "$mode" "$n" "$1"; }
save() {  # save WINDOW WHAT: waits for the window to settle, then saves it
  n=$((n + 1))
  sleep 1
  import -screen -window "$1" "$(name "$2")"
}
# A visible window of the program other than the wizard, at least WIDTH
# pixels wide (the preparing box is narrower than the warning).
box() {
  for _ in $(seq 60); do
    for w in $(xdotool search --onlyvisible --class "^setup$" 2>/dev/null); do
      [ "$w" = "$wid" ] && continue
      width=$(xdotool getwindowgeometry --shell "$w" | sed -n 's/^WIDTH=//p')
      if [ "${width:-0}" -ge "$1" ]; then echo "$w"; return 0; fi
    done
    sleep 1
  done
  echo "setup-exe-uninstall-walk: no box of $1 pixels or more came" >&2
  return 1
}

if [ "$mode" = complete ]; then
  # The page opens with the focus on the chosen radio button (Standard),
  # the arrow key moves the choice below it.
  keys "$wid" Down
fi
save "$wid" UninstallWelcome
keys "$wid" Return
# The preparing box gives way to the warning once the service is removed.
warning=$(box 400)
# It opens on Cancel; Tab reaches the list, then Continue, each drawn with
# the focus.
save "$warning" Warning
keys "$warning" Tab
save "$warning" Warning-list
keys "$warning" Tab
save "$warning" Warning-continue
keys "$warning" space
# The removal page, with the preparing box over it until the first poll.
n=$((n + 1))
import -window root "$(name UninstallProgress)"
for _ in $(seq 60); do
  [ ! -f "$target/VERSION" ] && break
  sleep 1
done
save "$wid" UninstallComplete
keys "$wid" Return
reboot=$(box 0)
save "$reboot" RebootQuestion
# Escape: not now.
keys "$reboot" Escape
status=0
wait "$pid" || status=$?
pid=
left=$("$kivtool" query 2>/dev/null | wc -l)
echo "setup-exe-uninstall-walk: $mode uninstall: setup.exe exited with $status; $left packages left; $n pictures in $out"
[ "$status" -eq 0 ] && [ "$left" -eq 0 ]
