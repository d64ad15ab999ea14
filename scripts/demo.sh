#!/usr/bin/env bash
# Builds the toolkit and splits the sample crash log examples/crash.log into
# a fresh crash directory under build/demo/, then shows what it made.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

bash scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$JOBS"

CRASH_DIR=build/demo/crashes
rm -rf build/demo
mkdir -p build/demo

echo
echo "\$ cxrsplit -c $CRASH_DIR examples/crash.log"
status=0
build/release/tools/cxrsplit/cxrsplit -c "$CRASH_DIR" examples/crash.log || status=$?
echo "exit status $status"
[ "$status" -eq 0 ] || exit "$status"

echo
echo "Tree under $CRASH_DIR (bytes, path):"
(cd "$CRASH_DIR" && find . -mindepth 1 \( -type d -printf '         -  %P/\n' \) -o \( -type f -printf '%10s  %P\n' \) | LC_ALL=C sort -k2)

echo
echo "$CRASH_DIR/cxrsplit.dat:"
cat "$CRASH_DIR/cxrsplit.dat"
echo

echo
echo "A second run over the unchanged log files nothing new:"
build/release/tools/cxrsplit/cxrsplit -c "$CRASH_DIR" examples/crash.log
echo "exit status $?; cxrsplit.dat: $(cat "$CRASH_DIR/cxrsplit.dat")"
