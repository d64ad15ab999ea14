#!/usr/bin/env bash
# The backlog benchmark of cxrsplit: a crash log of many frames over many
# signatures is filed into a new crash directory, side by side in one run
#   - by the floor without a sync (split_floor --unsynced);
#   - by the durable floor (split_floor): the same appends, then every log
#     and every folder that got a new name synced at once, then the
#     position;
#   - by cxrsplit, as it runs: batches, journal, syncs.
# Each ROUNDS times in turn, the crash directory made anew under WORK (a
# disk: /var/tmp by default) and everything flushed (sync) before each run.
# Seconds of each run and their median, peak memory of the last.
#
#   bash bench/split_backlog_bench.sh   # SIZES="S M" ROUNDS=3 WORK=/var/tmp
# S: 100,000 frames over 5,000 signatures in one version; M: 2,000,000
# frames over 100,000 signatures in 30 versions. The programs are those of
# BUILD (build/release, configured here when it is not yet); CXRSPLIT
# names another cxrsplit program to measure (an earlier build's).
set -euo pipefail
cd "$(dirname "$0")/.."
SIZES=${SIZES:-S M}
ROUNDS=${ROUNDS:-3}
BIN=${BUILD:-build/release}
CXRSPLIT=${CXRSPLIT:-$BIN/tools/cxrsplit/cxrsplit}
W=$(mktemp -d "${WORK:-/var/tmp}/cxrsplit-backlog-XXXXXX")
trap 'rm -rf "$W"' EXIT

if [ ! -f "$BIN/build.ninja" ]; then
    cmake -S . -B "$BIN" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCXR_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BIN" -j 4 --target make_split_log split_floor cxrsplit >/dev/null

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Runs filer $1 (the command after it) into a fresh crash directory;
# prints its seconds, keeps its peak memory in $W/peak.$1.
run() {
    local filer=$1
    shift
    rm -rf "$W/crash"
    mkdir "$W/crash"
    sync
    /usr/bin/time -f '%e %M' -o "$W/time" "$@" >/dev/null
    cut -d' ' -f2 "$W/time" >"$W/peak.$filer"
    cut -d' ' -f1 "$W/time"
}

printf '%-4s %-22s %10s %10s %12s\n' size filer seconds "x durable" "peak KB"
for size in $SIZES; do
    case $size in
        S) args="100000 5000 1" ;;
        M) args="2000000 100000 30" ;;
        *) echo "unknown size $size" >&2; exit 2 ;;
    esac
    # shellcheck disable=SC2086
    "$BIN/bench/make_split_log" "$W/in.log" $args >/dev/null
    declare -A secs=()
    for _ in $(seq "$ROUNDS"); do
        secs[unsynced]+="$(run unsynced "$BIN/bench/split_floor" --unsynced "$W/in.log" "$W/crash") "
        secs[durable]+="$(run durable "$BIN/bench/split_floor" "$W/in.log" "$W/crash") "
        secs[cxrsplit]+="$(run cxrsplit "$CXRSPLIT" -c "$W/crash" "$W/in.log") "
    done
    floor=$(echo "${secs[durable]}" | tr ' ' '\n' | grep . | median)
    for filer in unsynced durable cxrsplit; do
        m=$(echo "${secs[$filer]}" | tr ' ' '\n' | grep . | median)
        printf '%-4s %-22s %10s %10.2f %12s\n' "$size" "$filer" "$m" "$(awk "BEGIN { print $m / $floor }")" \
            "$(cat "$W/peak.$filer")"
    done
    unset secs
    rm -f "$W/in.log"
done
