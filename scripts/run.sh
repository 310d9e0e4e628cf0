#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds the
# program and its tools in build/, builds the sample product's packages and
# installs them with kivtool into a demo system root under build/demo, then
# shows what the package manager holds and checks the installed files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"

demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo/packages"
sh data/sample-product/build-packages.sh "$demo/packages" > /dev/null
export ZQ_SYSTEM_ROOT=$demo/root
kivtool=$root/build/kivtool
step() { printf '\n== %s\n' "$*"; }

step "kivtool set-registry ODXROOT 'C:\\Program Files\\ZQ Ondara'"
"$kivtool" set-registry ODXROOT 'C:\Program Files\ZQ Ondara'
step "kivtool install --progress ondara-base.kvp ondara-web.kvp ondara-service.kvp"
"$kivtool" install --progress "$demo"/packages/ondara-{base,web,service}.kvp
step "kivtool install --bundle-tag extras ondara-extras.kvb"
"$kivtool" install --bundle-tag extras "$demo/packages/ondara-extras.kvb"
step "kivtool query"
"$kivtool" query
step "kivtool query --lang DE ondara-base"
"$kivtool" query --lang DE ondara-base
step "kivtool verify"
"$kivtool" verify && echo "(exit status 0: every installed file is as recorded)"
step "the service package's scripts ran"
cat "$demo/root/drive_c/Program Files/ZQ Ondara/service/hooks.log"
step "damage one file, then kivtool verify ondara-web"
echo damaged >> "$demo/root/drive_c/Program Files/ZQ Ondara/htdocs/index.html"
"$kivtool" verify ondara-web || echo "(exit status $?)"
step "the installation medium (data/build-medium.sh), then setup.exe -h from it"
sh data/build-medium.sh "$demo/medium" "$root/build/setup/setup.exe"
ZQ_SYSTEM_ROOT=$demo/setup-root "$demo/medium/setup.exe" -h < /dev/null
printf '\nrun: built into %s; the demo machine is %s\n' "$root/build" "$ZQ_SYSTEM_ROOT"
