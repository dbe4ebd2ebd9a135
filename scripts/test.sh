#!/usr/bin/env bash
# Builds and runs every test: the normal build, an AddressSanitizer+UBSan build, the
# threaded parts (serial component, jobs, station log, CLI session) under ThreadSanitizer,
# and the Windows
# build under Wine: its own tests, then its end-to-end tests, which the Linux build
# drives (a scheduler and pseudo-terminals on this side, the Windows program in Wine). A
# failing build does not hide the others: each one runs, and the last lines say how each
# ended and how long it took.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

jobs=${TALVEN_JOBS:-2}
# Compiles another clone of this tree made on this machine are reused (ccache): paths
# below the tree count relative to it, so a fresh clone elsewhere hits the same entries.
if command -v ccache > /dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
fi
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

summary=()
failed=0

# Wine needs a UTF-8 locale for Chinese file names; the scripts that start it choose one
# whatever this shell's (wine-locale.sh). Said here, and in the summary, when it differs.
source scripts/wine-locale.sh
wine_locale=$(talven_wine_locale_note)
if [ -n "$wine_locale" ]; then
  echo "== $wine_locale"
  summary+=("$wine_locale")
fi

# Tests that skipped themselves, with the reason they gave (from ctest's log).
skipped_tests() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '
    / Skipped$/ { reason = ""; grab = 1; next }
    grab && /^\[  SKIPPED \] / { sub(/^\[  SKIPPED \] /, ""); sub(/ \([0-9]+ ms\)$/, "");
                                 print "    skipped: " $0 ": " reason; grab = 0; next }
    grab { reason = reason (reason == "" ? "" : " ") $0 }
  ' "$log" | sort -u
}

# Tests that failed once and passed when run again (--repeat until-pass), named so that
# a retry is never silent.
retried_tests() {
  [ -f "$1/ctest.out" ] || return 0
  sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*\(Failed\|Exception\|Timeout\).*$/    retried after a failure: \1/p' \
    "$1/ctest.out" | sort -u
}

# run_build NAME BUILD-DIR CMAKE-ARGS... -- BUILD-ARGS... -- CTEST-ARGS...
run_build() {
  local name=$1 dir=$2; shift 2
  local configure=() build=() test=()
  while [ "$1" != "--" ]; do configure+=("$1"); shift; done; shift
  while [ "$1" != "--" ]; do build+=("$1"); shift; done; shift
  test=("$@")
  local start=$SECONDS result
  echo "== $name: configure and build ($dir)"
  if ! cmake -S . -B "$dir" "${configure[@]}" || ! cmake --build "$dir" -j "$jobs" "${build[@]}"; then
    result="FAILED to build"
  else
    echo "== $name: tests"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${test[@]}" 2>&1 | tee "$dir/ctest.out"
    if [ "${PIPESTATUS[0]}" = 0 ]; then result="passed"; else result="FAILED"; fi
    local counts
    counts=$(grep -E '^[0-9]+% tests passed' "$dir/ctest.out" | tail -n 1)
    [ -n "$counts" ] && result+=" ($counts)"
  fi
  [[ $result == passed* ]] || failed=1
  summary+=("$name: $result in $(( SECONDS - start )) s")
  local retried
  retried=$(retried_tests "$dir")
  [ -n "$retried" ] && summary+=("$retried")
  local skips
  skips=$(skipped_tests "$dir")
  [ -n "$skips" ] && summary+=("$skips")
  return 0
}

# Debug information as line tables only (-g1): enough for every backtrace and sanitizer
# report, and it takes a quarter off compiling the normal build, an eighth off the
# sanitizer builds.
# The Wine tests (label wine) run with the Windows build, below.
run_build "normal build" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DTALVEN_WINDOWS_BUILD_DIR="$PWD/build-win" -- -- -LE wine
run_build "ASan+UBSan build" build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DTALVEN_SANITIZE=address,undefined -DTALVEN_WITH_BENCH=OFF -DTALVEN_WITH_WINE_TESTS=OFF -- -- 
# The threaded parts: the serial component, the spooler's call thread, the job worker and
# its follower, the station log, the unit records' writer, talven-cli's session that drives
# them all, the line database's sender with its bounded calls (against a line database in
# memory: the ODBC drivers are not built with the sanitizers), and the virtual printer,
# which draws its jobs on a thread of its own while it answers.
run_build "TSan build (serial component, spooler calls, job worker and follower, station log, unit records, CLI session, line sender, virtual printer)" \
  build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTALVEN_SANITIZE=thread -DTALVEN_WITH_BENCH=OFF -DTALVEN_WITH_WINE_TESTS=OFF \
  -- --target talven_serial_tests talven_procedures_tests spooler_tests talven_cli_tests talven-cli \
  talven_records_tests records_owner talven_line_tests vprinter test_vprinter_drawing \
  -- -L 'serial|procedures|spooler|cli|records|line|vprinter-threads'

# A fresh Wine prefix for every run (made once, by the first test that needs it), so
# nothing of an earlier run (ports, printers) is left in it.
bash scripts/wine-suite.sh stop build-win/wine >/dev/null 2>&1
rm -rf build-win/wine
# Wine itself fails now and then on a busy machine, outside the program under test: a
# Windows program's process ended by a signal after its output was all written (the
# exit status lost), a run ended with status 1 and not a word from the program. Each was
# seen once in forty runs of talven-cli's Wine suite with cores kept busy. A Wine suite
# that fails is run once more; a fault of ours fails it twice, and a retry is named in
# the summary.
wine_retry=(--repeat until-pass:2)
# Release: MinGW's debug information costs a quarter more build time, and nothing here
# reads it.
run_build "Windows build under Wine" build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -- -- "${wine_retry[@]}"
run_build "Windows end to end under Wine (driven from the normal build)" build \
  -DTALVEN_WINDOWS_BUILD_DIR="$PWD/build-win" -- --target talven_wine_tests talven_wine_window_tests talven_wine_cli_tests vprinter \
  talven_close_window -- -L wine "${wine_retry[@]}"

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
