#!/usr/bin/env bash
# Builds the toolkit and splits the sample crash log examples/crash.log into
# a fresh crash directory under build/demo/, then shows what it made; then
# prints the log's records with cxrdump, plain and symbolized; indexes the
# crashes with cxrindex and shows the top crashers with cxrtop, as a table
# and as a static web site; triages two rows with cxrtriage and runs the
# release gate of 2.0; imports a week of sample usage with cxrusage.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

bash scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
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

# cxrdump: the records of the same log as text reports, then symbolized
# against the example map catalog. The maps are copied under build/demo so
# that the cache file written at exit stays out of the source tree.
CXRDUMP=build/release/tools/cxrdump/cxrdump
cp -r examples/maps build/demo/maps
firstRecords() { awk '/^==> /{n++} n<=2'; }

echo
echo "\$ cxrdump examples/crash.log    (the first two of its records)"
status=0
"$CXRDUMP" examples/crash.log > build/demo/crash.txt || status=$?
firstRecords < build/demo/crash.txt
echo "exit status $status; all records: build/demo/crash.txt"
[ "$status" -eq 0 ] || exit "$status"

echo
echo "\$ cxrdump --catalog build/demo/maps/catalog.txt examples/crash.log    (the first two)"
"$CXRDUMP" --catalog build/demo/maps/catalog.txt examples/crash.log > build/demo/crash-symbolized.txt || status=$?
firstRecords < build/demo/crash-symbolized.txt
echo "exit status $status; all records: build/demo/crash-symbolized.txt"
echo "cache file written at exit: $(ls build/demo/maps/*.alg)"
[ "$status" -eq 0 ] || exit "$status"

echo
echo "\$ cxrdump --json - < examples/crash.log    (the first record, one JSON object per line)"
"$CXRDUMP" --json - < examples/crash.log > build/demo/crash.jsonl
head -n 1 build/demo/crash.jsonl

# cxrindex and cxrtop: the crashes filed above, indexed and ranked.
CXRINDEX=build/release/tools/cxrindex/cxrindex
CXRTOP=build/release/tools/cxrtop/cxrtop
CXRTRIAGE=build/release/tools/cxrtriage/cxrtriage

echo
echo "\$ cxrindex --catalog build/demo/maps/catalog.txt $CRASH_DIR"
"$CXRINDEX" --catalog build/demo/maps/catalog.txt "$CRASH_DIR"
echo "exit status $?; the index: $CRASH_DIR/cxrindex.db"

echo
echo "\$ cxrtop $CRASH_DIR"
"$CXRTOP" "$CRASH_DIR"

echo
echo "\$ cxrtop --group signature $CRASH_DIR"
"$CXRTOP" --group signature "$CRASH_DIR"

echo
echo "\$ cxrtop --version 2.0 --limit 1 --json $CRASH_DIR"
"$CXRTOP" --version 2.0 --limit 1 --json "$CRASH_DIR"

# cxrtriage: a row resolved in a version, another ignored; cxrtop shows
# the states, and the release gate of 2.0 fails on its largest new row.
echo
echo "\$ cxrtriage --session 3 PhysicsStep resolve --in 1.2 --bug https://bugs.example.org/412 $CRASH_DIR"
"$CXRTRIAGE" --session 3 PhysicsStep resolve --in 1.2 --bug https://bugs.example.org/412 "$CRASH_DIR"
echo "\$ cxrtriage --session 5 engine.dll@0x3f20 ignore --until 2.1 --note \"display driver; fixed upstream\" $CRASH_DIR"
"$CXRTRIAGE" --session 5 engine.dll@0x3f20 ignore --until 2.1 --note "display driver; fixed upstream" "$CRASH_DIR"
echo "\$ cxrtop $CRASH_DIR"
"$CXRTOP" "$CRASH_DIR"
echo "\$ cxrtriage --list $CRASH_DIR"
"$CXRTRIAGE" --list "$CRASH_DIR"
echo "\$ cxrtop --gate 2.0 --gate-share 0.25 $CRASH_DIR"
status=0
"$CXRTOP" --gate 2.0 --gate-share 0.25 "$CRASH_DIR" || status=$?
echo "exit status $status (3: the gate failed)"
[ "$status" -eq 3 ] || exit 1

echo
echo "A second cxrindex run finds nothing new:"
"$CXRINDEX" --catalog build/demo/maps/catalog.txt "$CRASH_DIR"

# cxrusage: a week of the sample game's play (examples/usage.csv, made by
# make_examples --usage) in the same index; a second import counts once,
# and the beta's missing day is reported.
CXRUSAGE=build/release/tools/cxrusage/cxrusage
echo
echo "\$ cxrusage import examples/usage.csv $CRASH_DIR"
"$CXRUSAGE" import examples/usage.csv "$CRASH_DIR"
echo "\$ cxrusage import examples/usage.csv $CRASH_DIR    (again: the same days replaced)"
"$CXRUSAGE" import examples/usage.csv "$CRASH_DIR"
echo "\$ cxrusage list $CRASH_DIR"
"$CXRUSAGE" list "$CRASH_DIR"

# cxrtop --html: the same top crashers as a static web site.
echo
echo "\$ cxrtop --html build/demo/site $CRASH_DIR"
"$CXRTOP" --html build/demo/site "$CRASH_DIR"
echo "open build/demo/site/index.html in a browser (file://$PWD/build/demo/site/index.html)"
