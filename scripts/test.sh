#!/usr/bin/env bash
# Builds and runs the whole test suite, warnings as errors throughout:
#  - every C and C++ file in the house style (.clang-format);
#  - GCC release build (static library) and its tests;
#  - the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#    (GCC, leaks fail the run), but for the slow ones labelled "heavy"
#    (server, browser, kill loops), which run in the release build only;
#  - clang release build with the shared library, its tests (but the
#    heavy ones) and the check
#    of what libcxr.so exports;
#  - the library alone, without the test, CLI and JSON packages;
#  - installs of the static and the shared library, each used by a
#    downstream build through find_package and through pkg-config;
#  - the Debian packages libcxr1, libcxr-dev and cxr-tools: contents,
#    dependencies, lintian (no error, no warning), the systemd units;
#  - a short smoke run of every fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

bash scripts/setup.sh

step() { printf '\n=== %s ===\n' "$*"; }
configure() { cmake -G Ninja --no-warn-unused-cli -DCXR_WERROR=ON "$@" >/dev/null; }

step "house style"
bash scripts/format.sh --check

step "GCC release build"
configure -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCXR_BUILD_BENCH=ON
cmake --build build/release -j "$JOBS"

step "tests"
ctest --test-dir build/release -j "$JOBS" --output-on-failure

step "build with AddressSanitizer and UndefinedBehaviorSanitizer"
configure -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCXR_SANITIZE=ON
cmake --build build/asan -j "$JOBS"

step "tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$JOBS" --output-on-failure --label-exclude heavy

step "clang release build, shared library"
CC=clang CXX=clang++ configure -S . -B build/clang -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
cmake --build build/clang -j "$JOBS"

step "tests (clang, shared library)"
ctest --test-dir build/clang -j "$JOBS" --output-on-failure --label-exclude heavy

step "the library alone: no GoogleTest, CLI11 or JSON package needed"
CC=clang CXX=clang++ configure -S . -B build/library-only -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DCXR_BUILD_TOOLS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON
cmake --build build/library-only -j "$JOBS"

# A downstream C program against an installed tree, through find_package
# and through pkg-config; $2 adds pkg-config's --static for a static library.
downstream() {
  local stage=$1 static=$2 out=build/downstream-${1##*-}
  rm -rf "$out"
  cmake -S tests/install -B "$out" -G Ninja -DCMAKE_PREFIX_PATH="$ROOT/$stage" >/dev/null
  cmake --build "$out"
  "./$out/downstream"
  local pcdir
  pcdir=$(dirname "$(find "$stage" -name cxr.pc)")
  PKG_CONFIG_PATH="$ROOT/$pcdir" sh -c \
    "cc -std=c11 tests/install/main.c \$(pkg-config $static --cflags --libs cxr) -o $out/downstream-pc"
  LD_LIBRARY_PATH="$ROOT/$pcdir/.." "./$out/downstream-pc"
}

step "install the static library and build a downstream project"
rm -rf build/stage-static
cmake --install build/release --prefix "$ROOT/build/stage-static" >/dev/null
downstream build/stage-static --static
if readelf -d build/downstream-static/downstream-pc | grep -q 'NEEDED.*libcxr'; then
  echo "the static downstream build needs libcxr.so" >&2; exit 1
fi
test -x build/stage-static/bin/cxrsplit
test -x build/stage-static/bin/cxrdump
test -x build/stage-static/bin/cxrindex
test -x build/stage-static/bin/cxrtop
test -x build/stage-static/bin/cxrtriage
test -x build/stage-static/bin/cxrcollect
test -x build/stage-static/bin/cxrusage
test -f build/stage-static/share/cxr/title.rules

step "install the shared library and build a downstream project"
rm -rf build/stage-shared
cmake --install build/clang --prefix "$ROOT/build/stage-shared" >/dev/null
downstream build/stage-shared ""
for program in build/downstream-shared/downstream build/downstream-shared/downstream-pc; do
  readelf -d "$program" | grep -q 'NEEDED.*\[libcxr\.so\.1\]' ||
    { echo "$program does not use libcxr.so.1" >&2; exit 1; }
done

step "Debian packages"
rm -rf build/deb/*.deb
configure -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
cmake --build build/deb -j "$JOBS"
(cd build/deb && cpack -G DEB >/dev/null)
sh tests/install/library_exports_test.sh build/deb/src/libcxr.so include/cxr
bash tests/install/debian_packages_test.sh build/deb build/stage-static/bin

if [ -f fuzz/CMakeLists.txt ]; then
  step "fuzz smoke"
  bash scripts/fuzz.sh smoke
fi

step "all tests passed"
