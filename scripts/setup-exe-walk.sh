#!/usr/bin/env bash
# Walks the real setup.exe through a new installation on the X display in
# $DISPLAY with xdotool, from the welcome page to the result page, saving a
# PNG of the window at every page: OUTDIR/setup-exe-LANG-NN-PAGE.png. Run it
# under xvfb-run (scripts/wizard-screenshots.sh does).
#
#   scripts/setup-exe-walk.sh SETUP_EXE OUTDIR [LANGUAGE]   default: en
#
# The machine is a fresh system root in a temporary directory, the medium the
# sample one with the given setup.exe. setup.exe runs with -l LANGUAGE and
# with LANG set to that language's UTF-8 locale, so that the toolkit draws
# Han characters in the language's own forms (Japanese, Korean, simplified or
# traditional Chinese); a locale the host lacks is compiled with localedef
# into build/locales. Then setup.exe runs once more over the installation
# it made, to the page that asks how to upgrade. Exits non-zero when a page
# does not come, or when the first run does not end in a finished
# installation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
setup_exe=$1
out=$2
language=${3:-en}
mkdir -p "$out"

# The locale of each language code: its language in its main country.
case $language in
  cs) locale=cs_CZ ;; da) locale=da_DK ;; de) locale=de_DE ;; en) locale=en_US ;;
  es) locale=es_ES ;; fi) locale=fi_FI ;; fr) locale=fr_FR ;; hu) locale=hu_HU ;;
  it) locale=it_IT ;; ja) locale=ja_JP ;; ko) locale=ko_KR ;; nl) locale=nl_NL ;;
  no) locale=nb_NO ;; pl) locale=pl_PL ;; pt) locale=pt_PT ;; ru) locale=ru_RU ;;
  sv) locale=sv_SE ;; tr) locale=tr_TR ;; zh-cn) locale=zh_CN ;; zh-tw) locale=zh_TW ;;
  *) echo "setup-exe-walk: no locale for the language $language" >&2; exit 2 ;;
esac
# glibc says nothing on stderr when it can set the locale.
locale_missing() { [ -n "$(LC_ALL=$locale.UTF-8 locale 2>&1 > /dev/null)" ]; }
if locale_missing; then
  cache=$root/build/locales
  mkdir -p "$cache"
  if [ ! -f "$cache/$locale.UTF-8/LC_CTYPE" ]; then
    # localedef warns (exit 1) about some sources yet writes the locale; a
    # scratch directory keeps a half-made one out of the cache.
    scratch=$(mktemp -d "$cache/.new-XXXXXX")
    localedef -i "$locale" -f UTF-8 "$scratch/$locale.UTF-8" > /dev/null 2>&1 || true
    if [ -f "$scratch/$locale.UTF-8/LC_CTYPE" ]; then
      mv -T "$scratch/$locale.UTF-8" "$cache/$locale.UTF-8" 2>/dev/null || true
    fi
    rm -rf "$scratch"
  fi
  export LOCPATH=$cache:/usr/lib/locale
  if locale_missing; then
    echo "setup-exe-walk: the locale $locale.UTF-8 cannot be had (localedef -i $locale -f UTF-8 failed)" >&2
    exit 1
  fi
fi
unset LC_ALL LC_MESSAGES LC_CTYPE LANGUAGE
export LANG=$locale.UTF-8
machine=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$machine"' EXIT
sh "$root/data/build-medium.sh" "$machine/medium" "$setup_exe" > /dev/null

export ZQ_SYSTEM_ROOT=$machine ZQ_TEST_SERVICE_LOG=$machine/service.log
"$machine/medium/setup.exe" -l "$language" &
pid=$!
# The window's class is "setup"; its title is the language's.
wid=$(timeout 60 xdotool search --sync --onlyvisible --class "^setup$" | head -1)

n=0
shot() {  # shot PAGE [WINDOW]: waits for the window to settle, then saves it
  n=$((n + 1))
  sleep 1
  # From the screen, so that a box the wizard shows over itself is in the
  # picture rather than a hole.
  import -screen -window "${2:-$wid}" "$out/$(printf 'setup-exe-%s-%02d-%s.png' "$language" "$n" "$1")"
}
. "$(dirname "$0")/walk-dialog.sh"
# This walk types into the wizard alone: its keys take no window.
keys() { xdotool windowfocus --sync "$wid" key --delay 100 "$@"; }

shot Welcome
keys Return
shot License
# Yes: the page opens with the focus on the chosen radio button (No), the
# arrow key moves the choice to its left.
keys Left
shot License-accepted
keys Return
shot AdminPasswd
# Two passwords that differ: the box says so and the page empties both.
xdotool windowfocus --sync "$wid" type --delay 50 "secret"
keys Tab
xdotool windowfocus --sync "$wid" type --delay 50 "other"
keys Return
box=$(dialog)
shot PasswordMismatch "$box"
xdotool windowfocus --sync "$box" key Return
# The focus is back in the first password field.
xdotool windowfocus --sync "$wid" type --delay 50 "secret"
keys Tab
xdotool windowfocus --sync "$wid" type --delay 50 "secret"
keys Return
shot InstallSettings
keys Return
shot InstallSummary
keys Return
shot InstallProgress
# The install runs on its worker; the result page follows its end.
for _ in $(seq 60); do
  if grep -q "install" "$machine/service.log" 2>/dev/null && [ -f "$machine/drive_c/Program Files/ZQ Ondara/VERSION" ]; then
    break
  fi
  sleep 1
done
shot InstallComplete
# The page opens with the focus on Finish; two steps back in the focus
# chain (past the result text) is the ReadMe button. Escape closes the
# viewer, two Tabs go back to Finish.
keys shift+Tab shift+Tab space
viewer=$(dialog)
shot ReadMe "$viewer"
xdotool windowfocus --sync "$viewer" key Escape
keys Tab Tab Return
ended Finish
echo "setup-exe-walk: setup.exe exited with $status after the installation"
[ "$status" -eq 0 ]

# Started again over the installation it made: the page that asks how to
# upgrade, with the longest header texts. Escape ends the run there.
"$machine/medium/setup.exe" -l "$language" &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --class "^setup$" | head -1)
keys Return Left Return
shot Previous
keys Escape
ended Escape
echo "setup-exe-walk: $n pictures in $out"
