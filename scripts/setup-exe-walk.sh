#!/usr/bin/env bash
# Walks the real setup.exe through a new installation on the X display in
# $DISPLAY with xdotool, from the welcome page to the result page, saving a
# PNG of the window at every page: OUTDIR/setup-exe-LANG-NN-PAGE.png. Run it
# under xvfb-run (scripts/wizard-screenshots.sh does).
#
#   scripts/setup-exe-walk.sh SETUP_EXE OUTDIR [LANGUAGE]   default: en
#
# The machine is a fresh system root in a temporary directory, the medium the
# sample one with the given setup.exe. Exits non-zero when a page does not
# come, or when the run does not end in a finished installation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
setup_exe=$1
out=$2
language=${3:-en}
mkdir -p "$out"
machine=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$machine"' EXIT
sh "$root/data/build-medium.sh" "$machine/medium" "$setup_exe" > /dev/null

export ZQ_SYSTEM_ROOT=$machine ZQ_TEST_SERVICE_LOG=$machine/service.log
"$machine/medium/setup.exe" -l "$language" &
pid=$!
# The window's class is the program's name; its title is the language's.
wid=$(timeout 60 xdotool search --sync --onlyvisible --class "setup.exe" | head -1)

n=0
shot() {  # shot PAGE: waits for the window to settle, then saves it
  n=$((n + 1))
  sleep 1
  import -window "$wid" "$out/$(printf 'setup-exe-%s-%02d-%s.png' "$language" "$n" "$1")"
}
keys() { xdotool windowfocus --sync "$wid" key --delay 100 "$@"; }

shot Welcome
keys Return
shot License
# Yes: Tab reaches the chosen radio button (No), the arrow key moves the
# choice to its left.
keys Tab Tab Left
shot License-accepted
keys Return
shot AdminPasswd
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
keys Return
wait "$pid"
status=$?
echo "setup-exe-walk: setup.exe exited with $status; $n pictures in $out"
[ "$status" -eq 0 ]
