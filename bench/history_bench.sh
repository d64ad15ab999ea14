#!/usr/bin/env bash
# The benchmark of windows of days: an index of 100,000 buckets with a
# history of 365 days (bench/make_history_index.cpp; BUCKETS and DAYS
# change it), and the runs of cxrtop over it, seconds (best of RUNS), their
# CPU seconds and peak MB, each also with the programs of BASELINE (a git
# revision, main by default; BASELINE= leaves them out), built from its
# sources under the work folder, on an index of its own made by its
# make_history_index:
#   - every grouping (rows by title, by title merged over session types,
#     by bucket) without a window, with --since 7d --compare and with
#     --since 30d --correlations, top 20; the same as a web site (--html);
#   - cxrtop --spiking, --since 30d --json, and --since 7d --gate 2.0;
# each beside the fastest path of the index, the top 20 rows by title
# without a window, of this tree ("x fastest"); and the index's size per
# bucket-day of history: the bytes the history table and its index take
# (the index without them, vacuumed, set against it) over the rows of
# history.
#
#   bash bench/history_bench.sh   # BUCKETS=100000 DAYS=365 RUNS=3 BASELINE=main
set -euo pipefail
cd "$(dirname "$0")/.."
BUCKETS=${BUCKETS:-100000}
DAYS=${DAYS:-365}
RUNS=${RUNS:-3}
BASELINE=${BASELINE-main}
JOBS=${JOBS:-$(nproc)}
BIN=${BUILD:-build/release}
W=${WORK:-build/bench-history}
NOW=2026-12-16T12:00:00Z

if [ ! -f "$BIN/build.ninja" ]; then
    cmake -S . -B "$BIN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCXR_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BIN" -j "$JOBS" --target make_history_index cxrtop >/dev/null
mkdir -p "$W"
# The baseline's programs, from its sources (made again when it moves).
if [ -n "$BASELINE" ]; then
    BASE_REV=$(git rev-parse "$BASELINE")
    if [ "$(cat "$W/baseline.rev" 2>/dev/null)" != "$BASE_REV" ]; then
        rm -rf "$W/baseline-src" "$W/baseline-build" "$W/baseline.rev" "$W"/baseline-*.db
        mkdir -p "$W/baseline-src"
        git archive "$BASE_REV" | tar -x -C "$W/baseline-src"
        cmake -S "$W/baseline-src" -B "$W/baseline-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCXR_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
        echo "$BASE_REV" > "$W/baseline.rev"
    fi
    cmake --build "$W/baseline-build" -j "$JOBS" --target make_history_index cxrtop >/dev/null
fi
# An index made by a tree's make_history_index, made again when it changes.
make_index() {
    local bin=$1 db=$2
    if [ ! -f "$db" ] || [ "$bin/bench/make_history_index" -nt "$db" ]; then
        rm -f "$db.tmp"
        "$bin/bench/make_history_index" "$db.tmp" "$BUCKETS" "$DAYS" 2026-12-16 >/dev/null
        mv "$db.tmp" "$db"
    fi
}
DB=$W/history-$BUCKETS-$DAYS.db
make_index "$BIN" "$DB"
if [ -n "$BASELINE" ]; then
    BASE_DB=$W/baseline-$BUCKETS-$DAYS.db
    make_index "$W/baseline-build" "$BASE_DB"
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

# The best of RUNS runs of cxrtop with the arguments given, seconds only,
# by the baseline's programs on their index ("-" without a baseline).
measure_base() {
    [ -n "$BASELINE" ] || { printf -- '-'; return; }
    local out
    out=$(measure "$W/baseline-build/tools/cxrtop/cxrtop" --db "$BASE_DB" "$@") || { printf 'failed'; return; }
    printf '%s' "${out%% |*}"
}

ROWS=$(sqlite3 "$DB" 'SELECT COUNT(*) FROM file_days')
echo "index: $BUCKETS buckets, $DAYS days, $ROWS bucket-days, $(du -m "$DB" | cut -f1) MB"
echo
echo "| run | ${BASELINE:-baseline} seconds | seconds | x fastest | CPU seconds | peak MB |"
echo "|---|---|---|---|---|---|"
FASTEST=""
row() {
    local what=$1
    shift
    local base mine secs
    base=$(measure_base "$@")
    mine=$(measure "$CXRTOP" --db "$DB" "$@")
    secs=${mine%% |*}
    [ -n "$FASTEST" ] || FASTEST=$secs
    echo "| $what | $base | $secs | $(awk "BEGIN { printf \"%.2f\", $secs / $FASTEST }") | ${mine#* | } |"
}
W7=(--now "$NOW" --since 7d --compare)
W30=(--now "$NOW" --since 30d --correlations)
row "cxrtop, top 20 rows by title (the fastest path: no window)"
row "cxrtop --since 7d --compare" "${W7[@]}"
row "cxrtop --since 30d --correlations" "${W30[@]}"
row "cxrtop --across-sessions" --across-sessions
row "cxrtop --since 7d --compare --across-sessions" "${W7[@]}" --across-sessions
row "cxrtop --since 30d --correlations --across-sessions" "${W30[@]}" --across-sessions
row "cxrtop --group signature" --group signature
row "cxrtop --since 7d --compare --group signature" "${W7[@]}" --group signature
row "cxrtop --since 30d --correlations --group signature" "${W30[@]}" --group signature
row "cxrtop --html" --html "$W/site"
row "cxrtop --html --since 7d --compare" "${W7[@]}" --html "$W/site"
row "cxrtop --html --since 30d --correlations" "${W30[@]}" --html "$W/site"
row "cxrtop --html --group signature" --group signature --html "$W/site"
row "cxrtop --html --since 7d --compare --group signature" "${W7[@]}" --group signature --html "$W/site"
row "cxrtop --spiking" --now "$NOW" --spiking
row "cxrtop --since 30d --json" --now "$NOW" --since 30d --json
GATE=(--now "$NOW" --since 7d --gate 2.0)
GATE_BASE=-
if [ -n "$BASELINE" ]; then
    GATE_BASE=$(measure_gate "$W/baseline-build/tools/cxrtop/cxrtop" --db "$BASE_DB" "${GATE[@]}")
    GATE_BASE=${GATE_BASE%% |*}
fi
GATE_MINE=$(measure_gate "$CXRTOP" --db "$DB" "${GATE[@]}")
echo "| cxrtop --since 7d --gate 2.0 | $GATE_BASE | ${GATE_MINE%% |*} |" \
    "$(awk "BEGIN { printf \"%.2f\", ${GATE_MINE%% |*} / $FASTEST }") | ${GATE_MINE#* | } |"

# The size of the history of an index: the index vacuumed with and
# without it.
history_size() {
    local db=$1 rows with without
    rows=$(sqlite3 "$db" 'SELECT COUNT(*) FROM file_days')
    cp "$db" "$W/with.db"
    sqlite3 "$W/with.db" 'VACUUM'
    cp "$W/with.db" "$W/without.db"
    sqlite3 "$W/without.db" 'DROP TABLE file_days; VACUUM'
    with=$(stat -c %s "$W/with.db")
    without=$(stat -c %s "$W/without.db")
    rm -f "$W/with.db" "$W/without.db"
    echo "$((with - without)) bytes for $rows bucket-days: $(awk "BEGIN { printf \"%.1f\", ($with - $without) / $rows }") bytes per bucket-day"
}
echo
echo "history: $(history_size "$DB")"
if [ -n "$BASELINE" ]; then echo "history of $BASELINE's index: $(history_size "$BASE_DB")"; fi
