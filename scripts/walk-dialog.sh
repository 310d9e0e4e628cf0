# Sourced by the walks of the real setup.exe: dialog prints the window that
# the wizard (window $wid, class "setup") opened over itself, once it shows,
# or fails after 30 seconds.
dialog() {
  local w
  for _ in $(seq 30); do
    for w in $(xdotool search --onlyvisible --class "^setup$"); do
      if [ "$w" != "$wid" ]; then echo "$w"; return 0; fi
    done
    sleep 1
  done
  echo "$(basename "$0"): no dialog came" >&2
  return 1
}
