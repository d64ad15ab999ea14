#!/usr/bin/env bash
# Builds and runs the whole test suite: a warnings-as-errors build and its
# tests, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (leaks fail the run), an install with a downstream find_package build,
# and a short smoke run of every fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

bash scripts/setup.sh

step() { printf '\n=== %s ===\n' "$*"; }

step "build (warnings are errors)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCXR_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$JOBS"

step "tests"
ctest --test-dir build/release -j "$JOBS" --output-on-failure

step "build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCXR_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$JOBS"

step "tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$JOBS" --output-on-failure

step "install and build a downstream project"
rm -rf build/stage build/downstream
cmake --install build/release --prefix "$ROOT/build/stage" >/dev/null
cmake -S tests/install -B build/downstream -G Ninja \
      -DCMAKE_PREFIX_PATH="$ROOT/build/stage" >/dev/null
cmake --build build/downstream
./build/downstream/downstream
# The pkg-config file is relocatable: build the same program with it alone.
PKG_CONFIG_PATH="$ROOT/build/stage/lib/pkgconfig" \
  sh -c 'cc -std=c11 tests/install/main.c $(pkg-config --cflags --libs cxr) -o build/downstream/downstream-pc'
./build/downstream/downstream-pc
test -x build/stage/bin/cxrsplit
test -x build/stage/bin/cxrdump
test -f build/stage/share/cxr/title.rules

if [ -f fuzz/CMakeLists.txt ]; then
  step "fuzz smoke"
  bash scripts/fuzz.sh smoke
fi

step "all tests passed"
