#!/usr/bin/env bash
# Fresh machine to test results in one command: installs what is missing,
# configures, builds and runs the whole suite.
#   scripts/test.sh            ordinary build in build/
#   scripts/test.sh --sanitize AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

build=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags+=(-DZQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi

jobs=$(nproc)
# scripts/run.sh configures build/ the same way: the second of the two
# reuses the first one's work.
cmake -S . -B "$build" -G Ninja -DZQ_WERROR=ON "${flags[@]}"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"
