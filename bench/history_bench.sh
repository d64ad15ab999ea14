#!/usr/bin/env bash
# The benchmark of windows of days: an index of 100,000 buckets with a
# history of 365 days (bench/make_history_index.cpp; BUCKETS and DAYS
# change it), and the runs of cxrtop over it, seconds (best of RUNS), their
# CPU seconds and peak MB, beside the baseline of the same index without a window (the
# top 20 rows by title from the sums by title):
#   - cxrtop --since 7d --compare, top 20 rows by title;
#   - cxrtop --spiking (the last day against the 7 before it);
#   - cxrtop --since 30d --json, top 20 (daily members of 30 days);
#   - a window with the other groupings, correlations and the gate (rows
#     by bucket beside their own baseline without a window);
# and the index's size per bucket-day of history: the bytes the history
# table and its index take (the index without them, vacuumed, set against
# it) over the rows of history.
#
#   bash bench/history_bench.sh   # BUCKETS=100000 DAYS=365 RUNS=3
set -euo pipefail
cd "$(dirname "$0")/.."
BUCKETS=${BUCKETS:-100000}
DAYS=${DAYS:-365}
RUNS=${RUNS:-3}
JOBS=${JOBS:-$(nproc)}
BIN=${BUILD:-build/release}
W=${WORK:-build/bench-history}
NOW=2026-12-16T12:00:00Z

if [ ! -f "$BIN/build.ninja" ]; then
    cmake -S . -B "$BIN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCXR_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BIN" -j "$JOBS" --target make_history_index cxrtop >/dev/null
mkdir -p "$W"
DB=$W/history-$BUCKETS-$DAYS.db
if [ ! -f "$DB" ]; then
    rm -f "$DB.tmp"
    "$BIN/bench/make_history_index" "$DB.tmp" "$BUCKETS" "$DAYS" 2026-12-16
    mv "$DB.tmp" "$DB"
fi
CXRTOP=$BIN/tools/cxrtop/cxrtop

# The best of RUNS runs of a command, its output thrown away: seconds and
# peak MB.
measure() {
    local best="" peak=0 cpu=""
    for _ in $(seq "$RUNS"); do
        local t0 t1 secs
        t0=$(date +%s.%N)
        /usr/bin/time -f '%M %U %S' -o "$W/rss" "$@" >/dev/null 2>"$W/err" || { cat "$W/err" >&2; return 1; }
        t1=$(date +%s.%N)
        secs=$(awk "BEGIN { printf \"%.3f\", $t1 - $t0 }")
        local line
        line=$(tail -n 1 "$W/rss")
        if [ -z "$best" ] || awk "BEGIN { exit !($secs < $best) }"; then
            best=$secs
            cpu=$(echo "$line" | awk '{ printf "%.2f", $2 + $3 }')
        fi
        peak=${line%% *}
    done
    printf '%s | %s | %s' "$best" "$cpu" "$(awk "BEGIN { printf \"%.1f\", $peak / 1024 }")"
}

# The gate exits 3 when the version fails: a verdict, not an error.
measure_gate() {
    measure bash -c '"$@"; s=$?; [ "$s" -eq 0 ] || [ "$s" -eq 3 ]' gate "$@"
}

ROWS=$(sqlite3 "$DB" 'SELECT COUNT(*) FROM file_days')
echo "index: $BUCKETS buckets, $DAYS days, $ROWS bucket-days, $(du -m "$DB" | cut -f1) MB"
echo
echo "| run | seconds | CPU seconds | peak MB |"
echo "|---|---|---|---|"
echo "| cxrtop, top 20 rows by title (baseline: no window) | $(measure "$CXRTOP" --db "$DB") |"
echo "| cxrtop --since 7d --compare, top 20 | $(measure "$CXRTOP" --db "$DB" --now "$NOW" --since 7d --compare) |"
echo "| cxrtop --spiking | $(measure "$CXRTOP" --db "$DB" --now "$NOW" --spiking) |"
echo "| cxrtop --since 30d --json, top 20 | $(measure "$CXRTOP" --db "$DB" --now "$NOW" --since 30d --json) |"
echo "| cxrtop --since 7d --compare --across-sessions, top 20 | $(measure "$CXRTOP" --db "$DB" --now "$NOW" --since 7d --compare --across-sessions) |"
echo "| cxrtop --group signature (baseline of rows by bucket: no window) | $(measure "$CXRTOP" --db "$DB" --group signature) |"
echo "| cxrtop --since 7d --compare --group signature, top 20 | $(measure "$CXRTOP" --db "$DB" --now "$NOW" --since 7d --compare --group signature) |"
echo "| cxrtop --since 30d --correlations, top 20 | $(measure "$CXRTOP" --db "$DB" --now "$NOW" --since 30d --correlations) |"
echo "| cxrtop --since 7d --gate 2.0 | $(measure_gate "$CXRTOP" --db "$DB" --now "$NOW" --since 7d --gate 2.0) |"

# The size of the history: the index vacuumed with and without it.
cp "$DB" "$W/with.db"
sqlite3 "$W/with.db" 'VACUUM'
cp "$W/with.db" "$W/without.db"
sqlite3 "$W/without.db" 'DROP TABLE file_days; VACUUM'
WITH=$(stat -c %s "$W/with.db")
WITHOUT=$(stat -c %s "$W/without.db")
rm -f "$W/with.db" "$W/without.db"
echo
echo "history: $((WITH - WITHOUT)) bytes for $ROWS bucket-days: $(awk "BEGIN { printf \"%.1f\", ($WITH - $WITHOUT) / $ROWS }") bytes per bucket-day"
