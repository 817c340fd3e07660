#!/usr/bin/env bash
# Fuzzes the game-control routes: configures a clang build with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/), builds the fuzz target and runs it for the given number
# of seconds (default 60) on the committed seed corpus of game requests. New inputs the fuzzer finds
# are kept in build-fuzz/fuzz-corpus; a crash leaves its input in build-fuzz/ and fails the script.
#   scripts/fuzz-gamecontrol.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
build=${TANDREL_FUZZ_BUILD_DIR:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTANDREL_SANITIZE=address -DTANDREL_FUZZ=ON -DTANDREL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
# One heavy build at a time on a shared machine.
if command -v flock >/dev/null; then
  flock /tmp/tandrel-build.lock cmake --build "$build" -j2 --target fuzz_gamecontrol_routes
else
  cmake --build "$build" -j2 --target fuzz_gamecontrol_routes
fi

seeds=$root/tests/gamecontrol/fuzz_corpus
corpus=$build/fuzz-corpus
mkdir -p "$corpus"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
./fuzz_gamecontrol_routes -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
  -dict="$root/tests/gamecontrol/fuzz_routes.dict" -print_final_stats=1 "$corpus" "$seeds"
