#!/usr/bin/env bash
# Closes each box of the real setup.exe's wizards under a window manager
# (openbox) with the keyboard, then types one Escape to whatever window has
# the keyboard: the wizard must get it and end the run (Escape is a cancel
# on the pages the boxes leave behind). Each row is tried TRIES times, the
# key sent at once after the box went, as a user types. Run it under
# xvfb-run; it starts openbox itself.
#
#   scripts/setup-exe-box-focus-walk.sh SETUP_EXE KIVTOOL [TRIES]
#
# The rows (the box, and the key that closes it):
#   blank-password: Escape, Return (Yes: the settings page), alt+F4 (the
#     window manager's close)
#   mismatch, bad-port: Escape, Return (OK)
#   the directory chooser: Escape, a folder's name typed and Return (its
#     completion list up)
#   the uninstall warning: Escape, alt+F4, space and Return (both Cancel,
#     the button it opens on: no package goes)
# Exits non-zero when a box does not come or the Escape after it is lost.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
setup_exe=$1
kivtool=$2
tries=${3:-4}

machine=$(mktemp -d)
pid=
wm=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$wm" ] && kill "$wm" 2>/dev/null; rm -rf "$machine"' EXIT
export ZQ_SYSTEM_ROOT=$machine ZQ_TEST_SERVICE_LOG=$machine/service.log LANG=en_US.UTF-8
unset LC_ALL LC_MESSAGES LC_CTYPE LANGUAGE
sh "$root/data/build-medium.sh" "$machine/medium" "$setup_exe" > /dev/null
mkdir -p "$machine/drive_c/Program Files/Chosen Dir"

# The window manager: it hands the focus back after a box closes as it sees
# fit, which is what the wizard has to stand.
openbox --sm-disable > "$machine/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 30); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.2
done

. "$(dirname "$0")/walk-dialog.sh"

start() {  # start ARGS...: runs setup.exe, its window in $wid
  "$@" &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --class "^setup$" | head -1)
}
# type_into WINDOW TEXT: types the text into the window once it has the focus.
type_into() { xdotool windowfocus --sync "$1" type --delay 30 "$2"; }

# ends_on_escape ROW TRY: the box has gone; one Escape to whatever has the
# keyboard must end the run within 5 s (pure waiting, the key is sent once).
failures=0
ends_on_escape() {
  xdotool key Escape
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "setup-exe-box-focus-walk: $1, try $2: the Escape after the box did not reach the wizard" \
         "(focus on $(xdotool getwindowfocus getwindowname 2>/dev/null || echo nothing))" >&2
    failures=$((failures + 1))
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  pid=
}

install_row() {  # install_row BOX CLOSEKEY...
  local box=$1
  start "$machine/medium/setup.exe" -l en
  # Welcome, then the licence accepted (the arrow moves the choice to Yes).
  keys "$wid" Return Left Return
  case $box in
    blank-password) keys "$wid" Return ;;
    mismatch) type_into "$wid" one; keys "$wid" Tab; type_into "$wid" two; keys "$wid" Return ;;
    bad-port|chooser)
      type_into "$wid" pw; keys "$wid" Tab; type_into "$wid" pw; keys "$wid" Return
      # The settings page opens on the machine name; the port is next, then
      # the secure port, the directory and Browse.
      if [ "$box" = bad-port ]; then
        keys "$wid" Tab ctrl+a; type_into "$wid" 0; keys "$wid" Return
      else
        keys "$wid" Tab Tab Tab Tab space
      fi
      ;;
  esac
  local shown
  shown=$(dialog)
  if [ "$2" = typed ]; then
    xdotool windowfocus --sync "$shown" type --delay 80 "Chosen Dir"
    xdotool windowfocus --sync "$shown" key Return
  else
    xdotool windowfocus --sync "$shown" key --delay 100 "${@:2}"
  fi
  gone "$shown"
}

uninstall_row() {  # uninstall_row CLOSEKEY...
  start "$machine/drive_c/ZQ/setup.exe" -uninstall -l en
  keys "$wid" Return
  local shown
  shown=$(wide_dialog) || { echo "setup-exe-box-focus-walk: the uninstall warning did not come" >&2; exit 1; }
  xdotool windowfocus --sync "$shown" key --delay 100 "$@"
  gone "$shown"
}

for try in $(seq "$tries"); do
  install_row blank-password Escape; ends_on_escape "blank-password Escape" "$try"
  install_row blank-password Return; ends_on_escape "blank-password Return" "$try"
  install_row blank-password alt+F4; ends_on_escape "blank-password alt+F4" "$try"
  install_row mismatch Escape; ends_on_escape "mismatch Escape" "$try"
  install_row mismatch Return; ends_on_escape "mismatch Return" "$try"
  install_row bad-port Escape; ends_on_escape "bad-port Escape" "$try"
  install_row bad-port Return; ends_on_escape "bad-port Return" "$try"
  install_row chooser Escape; ends_on_escape "chooser Escape" "$try"
  install_row chooser typed; ends_on_escape "chooser typed name" "$try"
done

# The product and another application, for the warning that lists it.
"$machine/medium/setup.exe" -s -d 'C:\ZQ' -admin secret -l en
install_other_app "$machine/other" "$kivtool"
installed=$("$kivtool" query 2>/dev/null | wc -l)
for try in $(seq "$tries"); do
  uninstall_row Escape; ends_on_escape "uninstall-warning Escape" "$try"
  uninstall_row alt+F4; ends_on_escape "uninstall-warning alt+F4" "$try"
  uninstall_row space; ends_on_escape "uninstall-warning space" "$try"
  uninstall_row Return; ends_on_escape "uninstall-warning Return" "$try"
done
# Every warning was turned down: the product and the other application stay.
left=$("$kivtool" query 2>/dev/null | wc -l)
if [ "$left" -ne "$installed" ]; then
  echo "setup-exe-box-focus-walk: a turned-down warning removed packages ($left left)" >&2
  failures=$((failures + 1))
fi

echo "setup-exe-box-focus-walk: $failures lost keys in $((tries * 13)) boxes"
[ "$failures" -eq 0 ]
