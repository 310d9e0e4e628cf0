# Sourced by the walks of the real setup.exe that make their machine alike
# (after set -euo pipefail and with $setup_exe and $out set); brings in
# walk-dialog.sh too.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/walk-dialog.sh"

fail() { echo "$(basename "$0" .sh): $*" >&2; exit 1; }

# walk_machine LOCALE PICTURE-PREFIX: a fresh system root in $machine with
# the sample medium holding $setup_exe, removed with the setup.exe still
# running in $pid when the walk ends; LANG is the locale, and shot names its
# pictures OUTDIR/PICTURE-PREFIX-NN-WHAT.png.
walk_machine() {
  mkdir -p "$out"
  unset LC_ALL LC_MESSAGES LC_CTYPE LANGUAGE
  export LANG=$1
  shot_prefix=$2
  machine=$(mktemp -d)
  pid=
  trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$machine"' EXIT
  sh "$root/data/build-medium.sh" "$machine/medium" "$setup_exe" > /dev/null
  export ZQ_SYSTEM_ROOT=$machine ZQ_TEST_SERVICE_LOG=$machine/service.log
}

# file_at_default_directory: a file where a new installation's default
# directory, C:\Program Files\ZQ Ondara, would go ($programs is its folder).
file_at_default_directory() {
  programs="$machine/drive_c/Program Files"
  mkdir -p "$programs"
  printf 'a file\n' > "$programs/ZQ Ondara"
}

n=0
shot() {  # shot WHAT [WINDOW]
  n=$((n + 1))
  sleep 1
  import -screen -window "${2:-$wid}" "$out/$(printf '%s-%02d-%s.png' "$shot_prefix" "$n" "$1")"
}

# type_into WINDOW TEXT: types the text into the window once it has the focus.
type_into() { xdotool windowfocus --sync "$1" type --delay 50 "$2"; }

# start_wizard COMMAND...: runs setup.exe in the background ($pid) and waits
# for its window ($wid); fails when none shows within a minute.
start_wizard() {
  "$@" &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --class "^setup$" | head -1) || true
  [ -n "$wid" ]
}

# welcome_to_settings: from the install wizard's welcome page, the licence
# accepted (the focus opens on No, Left chooses Yes) and the same password
# twice, to the settings page.
welcome_to_settings() {
  keys "$wid" Return
  keys "$wid" Left Return
  sleep 1
  type_into "$wid" secret
  keys "$wid" Tab
  type_into "$wid" secret
  keys "$wid" Return
}
