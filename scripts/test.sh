#!/usr/bin/env bash
# Builds the door and runs every test twice: a normal build and one with
# AddressSanitizer and UndefinedBehaviorSanitizer; then every fuzz target briefly, so
# that none of them rots.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export LANG=C.UTF-8 LC_ALL=C.UTF-8
jobs=$(nproc)
run() {
  local dir=$1; shift
  # BUILD_TESTING is named: a tree first configured without the tests (the README's
  # package build) would otherwise keep running none.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBALLOTRIX_WERROR=ON -DBUILD_TESTING=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout 180 -j"$(( jobs > 8 ? 8 : jobs ))"
}
run build
# The door folder on GlusterFS, nodes on several hosts (it says why when it cannot run).
bash scripts/cluster-test.sh build
bash scripts/cluster-test.sh --partition build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build-asan -DBALLOTRIX_SANITIZE=ON
bash scripts/fuzz.sh --ci
