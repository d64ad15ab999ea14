#!/usr/bin/env bash
# The benchmark of triage: indexes of BUCKETS buckets (default 100,000,
# about 1.9 million crashes in three session types and 30 versions,
# bench/make_triage_index) with 0, 1,000 and 10,000 triage records, and
# the runs of cxrtop over each, seconds (best of RUNS), beside the same
# query over the index without records:
#   - cxrtop, top 20 rows by title;
#   - cxrtop --state regressed, top 20;
#   - cxrtop --gate 5.1;
# then one cxrtriage action (resolve a row, on a copy of the index with
# 10,000 records).
#
#   bash bench/triage_bench.sh   # BUCKETS=100000 RECORDS="1000 10000" RUNS=3
#   CXRTOP=path/to/cxrtop CXRTRIAGE=path/to/cxrtriage bash bench/triage_bench.sh   # other programs
set -euo pipefail
cd "$(dirname "$0")/.."
BUCKETS=${BUCKETS:-100000}
RECORDS=${RECORDS:-1000 10000}
RUNS=${RUNS:-3}
JOBS=${JOBS:-$(nproc)}
BIN=${BUILD:-build/release}
W=${WORK:-build/bench-triage}

if [ ! -f "$BIN/build.ninja" ]; then
    cmake -S . -B "$BIN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCXR_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BIN" -j "$JOBS" --target make_triage_index cxrtop cxrtriage >/dev/null
mkdir -p "$W"
index_of() {
    local db=$W/triage-$BUCKETS-$1.db
    if [ ! -f "$db" ]; then
        "$BIN/bench/make_triage_index" "$db.tmp" "$BUCKETS" "$1" >/dev/null
        mv "$db.tmp" "$db"
    fi
    echo "$db"
}
CXRTOP=${CXRTOP:-$BIN/tools/cxrtop/cxrtop}
CXRTRIAGE=${CXRTRIAGE:-$BIN/tools/cxrtriage/cxrtriage}

# The best of RUNS runs of a command, its output thrown away, in seconds
# (exit status 3, a failed gate, is a result).
measure() {
    local best=""
    for _ in $(seq "$RUNS"); do
        local t0 t1 secs status=0
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>"$W/err" || status=$?
        t1=$(date +%s.%N)
        if [ "$status" != 0 ] && [ "$status" != 3 ]; then
            cat "$W/err" >&2
            return 1
        fi
        secs=$(awk "BEGIN { printf \"%.3f\", $t1 - $t0 }")
        if [ -z "$best" ] || awk "BEGIN { exit !($secs < $best) }"; then best=$secs; fi
    done
    echo "$best"
}

BASE=$(index_of 0)
echo "index: $BUCKETS buckets, $(du -m "$BASE" | cut -f1) MB"
echo
echo "| query | records | seconds | without records | ratio |"
echo "|---|---|---|---|---|"
for q in "top 20|" "--state regressed|--state regressed" "--gate 5.1|--gate 5.1"; do
    name=${q%%|*}
    read -r -a args <<<"${q#*|}"
    for n in $RECORDS; do
        DB=$(index_of "$n")
        # The two in turn, so that both see the same machine.
        WITH=$(measure "$CXRTOP" --db "$DB" "${args[@]}")
        WITHOUT=$(measure "$CXRTOP" --db "$BASE" "${args[@]}")
        echo "| cxrtop $name | $n | $WITH | $WITHOUT | $(awk "BEGIN { printf \"%.2f\", $WITH / $WITHOUT }") |"
    done
done
DB=$(index_of "${RECORDS##* }")
cp "$DB" "$W/action.db"
echo
echo "cxrtriage resolve --in 9.0 (${RECORDS##* } records): $(measure "$CXRTRIAGE" --db "$W/action.db" \
    'game.exe!Function1' resolve --session 2 --in 9.0) s"
rm -f "$W/action.db"
