#!/usr/bin/env bash
# The cost of a cxrsplit run on a large log grown by one frame: a log of
# FRAMES frames (about 252 bytes each) is split once, then each round one
# frame is appended and cxrsplit run, by this build's program and, in
# turn, by BEFORE (another build's cxrsplit) when given. Milliseconds of
# each run from the page cache, the median printed.
#
#   bash bench/split_resume_bench.sh   # SIZES="100000 2000000" ROUNDS=9 BEFORE=...
set -euo pipefail
cd "$(dirname "$0")/.."
SIZES=${SIZES:-100000 2000000}
ROUNDS=${ROUNDS:-9}
BIN=${BUILD:-build/release}
AFTER=$BIN/tools/cxrsplit/cxrsplit
W=$(mktemp -d "${WORK:-/var/tmp}/cxrsplit-resume-XXXXXX")
trap 'rm -rf "$W"' EXIT

if [ ! -f "$BIN/build.ninja" ]; then
    cmake -S . -B "$BIN" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCXR_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BIN" -j 4 --target make_split_log cxrsplit >/dev/null

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# One frame appended to the log, then program $1 run; prints milliseconds.
round() {
    cat "$W/frame" >>"$W/in.log"
    local t0 t1
    t0=$(date +%s%N)
    "$1" -c "$W/crash" "$W/in.log" >/dev/null
    t1=$(date +%s%N)
    awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.2f\n", ns / 1e6 }'
}

"$BIN/bench/make_split_log" "$W/one.log" 1 1 >/dev/null
cp "$W/one.log" "$W/frame"
printf '%-9s %9s %12s %12s\n' frames "log MB" "now ms" "before ms"
for frames in $SIZES; do
    rm -rf "$W/crash" "$W/in.log"
    mkdir "$W/crash"
    "$BIN/bench/make_split_log" "$W/in.log" "$frames" 100 >/dev/null
    "$AFTER" -c "$W/crash" "$W/in.log" >/dev/null
    now="" before=""
    for _ in $(seq "$ROUNDS"); do
        now+="$(round "$AFTER") "
        if [ -n "${BEFORE:-}" ]; then before+="$(round "$BEFORE") "; fi
    done
    mb=$(($(stat -c %s "$W/in.log") / 1000000))
    b=-
    if [ -n "$before" ]; then b=$(echo "$before" | tr ' ' '\n' | grep . | median); fi
    printf '%-9s %9s %12s %12s\n' "$frames" "$mb" "$(echo "$now" | tr ' ' '\n' | grep . | median)" "$b"
done
