#!/usr/bin/env bash
# Installs what is missing, checks the code's format, then builds and runs every test:
#   1. the normal build: all tests, plus checks of the plugin library's exported symbols and Qt needs;
#      then the players' package, built in a Debian 11 root, and its checks;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer: all tests again;
#   3. ThreadSanitizer: the threaded tests (CTest label "threaded");
#   4. the HTTP route fuzzer for a minute, when it exists.
# Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"

step() { printf '\n==== %s ====\n' "$*"; }

# Three build trees of the same sources: a compiler cache keyed on paths relative to the checkout
# lets them (and later runs in another clone) reuse each other's work where the flags agree.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

step "code format"
bash scripts/format.sh --check

step "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build -j2

step "library checks"
bash scripts/check-library.sh build/tandrel_linux_amd64.so

step "tests"
ctest --test-dir build --output-on-failure -j2 --timeout 300

step "players' package"
# Built in a Debian 11 root kept in /var/cache/tandrel, and checked against the limits of the
# distributions and the client it must load in (scripts/check-library.sh --portable).
bash scripts/package.sh

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTANDREL_SANITIZE=address -DTANDREL_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-asan -j2
step "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ctest --test-dir build-asan --output-on-failure -j2 --timeout 600

step "ThreadSanitizer build"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTANDREL_SANITIZE=thread -DTANDREL_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-tsan -j2
step "threaded tests under ThreadSanitizer"
ctest --test-dir build-tsan --output-on-failure -L threaded --timeout 600

if [ -x scripts/fuzz-gamecontrol.sh ]; then
  step "route fuzzer"
  bash scripts/fuzz-gamecontrol.sh 60
fi

step "all tests passed"
