# Sourced by the walks of the real setup.exe. dialog prints the window that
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

# wide_dialog: prints the window at least 400 pixels wide that the wizard
# opened over itself (the uninstall warning, which the narrower preparing
# box may precede), or fails after 30 seconds.
wide_dialog() {
  local w width
  for _ in $(seq 60); do
    for w in $(xdotool search --onlyvisible --class "^setup$" 2>/dev/null); do
      [ "$w" = "$wid" ] && continue
      width=$(xdotool getwindowgeometry --shell "$w" | sed -n 's/^WIDTH=//p')
      if [ "${width:-0}" -ge 400 ]; then echo "$w"; return 0; fi
    done
    sleep 0.5
  done
  echo "$(basename "$0"): no wide dialog came" >&2
  return 1
}

# keys WINDOW KEY...: types the keys into the window, once it has the focus.
keys() { xdotool windowfocus --sync "$1" key --delay 100 "${@:2}"; }

# gone WINDOW: waits until the window is no longer on show.
gone() {
  for _ in $(seq 30); do
    xdotool search --onlyvisible --class "^setup$" | grep -qx "$1" || return 0
    sleep 1
  done
  return 1
}

# ended WHAT: waits up to 30 seconds for the setup.exe in $pid to end (after
# WHAT, for the message when it does not); its exit status in $status.
ended() {
  for _ in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$(basename "$0" .sh): setup.exe did not end after $1" >&2
    exit 1
  fi
  status=0
  wait "$pid" || status=$?
  pid=
}

# install_other_app DIR KIVTOOL: installs another application's package
# (made in DIR) into the machine, for the uninstall warning to list.
install_other_app() {
  mkdir -p "$1/files/examples"
  echo other > "$1/files/examples/other.txt"
  cat > "$1/header.xml" <<'XML'
<KIVHeader>
<Name>other-app</Name>
<Version>1.0.0</Version>
<Description><EN>Another application</EN></Description>
<Platforms><Platform>win-*-*-*</Platform></Platforms>
<InstallRoot>%ODXROOT%</InstallRoot>
<Application/>
@FILES@
</KIVHeader>
XML
  sh "$root/data/sample-product/make-package.sh" "$1/header.xml" "$1/files" "$1/other-app.kvp"
  "$2" install "$1/other-app.kvp" > /dev/null
}
