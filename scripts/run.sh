#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing and builds the
# program and its tools in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
echo "run: built into $root/build"
