#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds what it
# runs in build/ (setup.exe, kivtool and zqreboot; no test), builds the
# sample installation medium and runs setup.exe -s from it into a demo
# system root under build/demo, then shows the log, what the package
# manager holds and the service's calls; then uninstalls the demo with the
# target's setup.exe and simulates the restart that finishes the uninstall
# (zqreboot).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
# The configuration of scripts/test.sh, so that either reuses the other's build.
cmake -S . -B build -G Ninja -DZQ_WERROR=ON
# What this job runs; data/build-medium.sh needs only setup.exe (with its
# language file) besides the shell and Python.
cmake --build build -j "$(nproc)" --target setup_exe kivtool zqreboot

demo=$root/build/demo
rm -rf "$demo"
sh data/build-medium.sh "$demo/medium" "$root/build/setup/setup.exe" > /dev/null
export ZQ_SYSTEM_ROOT=$demo/root
# The medium's stand-in service program records each call here.
export ZQ_TEST_SERVICE_LOG=$demo/service.log
kivtool=$root/build/kivtool
target="$demo/root/drive_c/Program Files/ZQ Ondara"
step() { printf '\n== %s\n' "$*"; }

step "setup.exe -s -d 'C:\\Program Files\\ZQ Ondara' -admin demo"
"$demo/medium/setup.exe" -s -d 'C:\Program Files\ZQ Ondara' -admin demo
step "the installation log, moved into the target directory"
tr -d '\r' < "$target/odxinstall.log"
step "the target directory"
(cd "$target" && find . -maxdepth 2 | sort)
step "kivtool query"
"$kivtool" query
step "kivtool verify"
"$kivtool" verify && echo "(exit status 0: every installed file is as recorded)"
step "the service program's calls (directory|arguments)"
cat "$ZQ_TEST_SERVICE_LOG"

# The uninstall runs the product's own copy of setup.exe, as its uninstall
# entry does.
step "setup.exe -uninstall -s, from the target directory"
"$target/setup.exe" -uninstall -s
step "the uninstall log"
tr -d '\r' < "$demo/root/drive_c/Windows/Temp/odxinstall.log"
step "kivtool query (nothing of the product is left)"
"$kivtool" query
step "what waits for the restart"
(cd "$target" && find . -maxdepth 1 | sort)
step "zqreboot: the simulated restart"
"$root/build/zqreboot"
step "the target directory after the restart"
if [ -d "$target" ]; then (cd "$target" && find . -maxdepth 1 | sort); else echo "(gone)"; fi
printf '\nrun: built into %s; the demo machine is %s (uninstalled: README.md says how to install it again)\n' \
    "$root/build" "$ZQ_SYSTEM_ROOT"
