#!/usr/bin/env bash
# Builds and runs every test: the normal build, an AddressSanitizer+UBSan build, and the
# serial component under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=${TALVEN_JOBS:-2}
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

run() { echo "== $*"; "$@"; }

run cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run cmake --build build -j "$jobs"
run ctest --test-dir build --output-on-failure -j "$jobs"

run cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTALVEN_SANITIZE=address,undefined \
  -DTALVEN_WITH_BENCH=OFF
run cmake --build build-asan -j "$jobs"
run ctest --test-dir build-asan --output-on-failure -j "$jobs"

run cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTALVEN_SANITIZE=thread -DTALVEN_WITH_APP=OFF \
  -DTALVEN_WITH_BENCH=OFF
run cmake --build build-tsan -j "$jobs" --target talven_serial_tests
run ctest --test-dir build-tsan --output-on-failure -L serial
