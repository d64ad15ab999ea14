#!/usr/bin/env bash
# The benchmark of the web site (cxrtop --html): the wide tree of the index
# benchmark (bench/make_crash_tree.cpp: about 100,000 buckets of one log
# each, 7 session types, 221 versions), indexed once, and the site of its
# top 20 written into an empty directory, by title, by bucket (--group
# signature) and over a window of the last day (--since 1d: every crash
# of the tree was indexed today); and the site of the last 7 days of the
# index of 100,000 buckets over 365 days of the benchmark of windows
# (bench/make_history_index.cpp: one session type, 5 versions). For each,
# seconds (best of RUNS), peak MB, the files written (pages, the views'
# data files, style sheet and script) and their size on disk,
# beside the same runs of the programs of BASELINE (a git revision, main
# by default; BASELINE= leaves them out), built from its sources under the
# work folder, on an index of its own.
#
#   bash bench/site_bench.sh   # RUNS=3 BASELINE=main
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
JOBS=${JOBS:-4}
BASELINE=${BASELINE-main}
BIN=${BUILD:-build/release}
W=${WORK:-build/bench-site}

if [ ! -f "$BIN/build.ninja" ]; then
    cmake -S . -B "$BIN" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCXR_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BIN" -j "$JOBS" --target make_crash_tree make_history_index cxrindex cxrtop >/dev/null
mkdir -p "$W"
if [ -n "$BASELINE" ]; then
    BASE_REV=$(git rev-parse "$BASELINE")
    if [ "$(cat "$W/baseline.rev" 2>/dev/null)" != "$BASE_REV" ]; then
        rm -rf "$W/baseline-src" "$W/baseline-build" "$W/baseline.rev"
        mkdir -p "$W/baseline-src"
        git archive "$BASE_REV" | tar -x -C "$W/baseline-src"
        cmake -S "$W/baseline-src" -B "$W/baseline-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DBUILD_TESTING=OFF >/dev/null
        echo "$BASE_REV" > "$W/baseline.rev"
    fi
    cmake --build "$W/baseline-build" -j "$JOBS" --target cxrindex cxrtop >/dev/null
fi

if [ ! -f "$W/wide.made" ]; then
    rm -rf "$W/wide"
    "$BIN/bench/make_crash_tree" "$W/wide" 1000000 16410 1 >/dev/null
    touch "$W/wide.made"
fi
HISTORY=$W/history.db
if [ ! -f "$HISTORY" ]; then
    rm -f "$HISTORY.tmp"
    "$BIN/bench/make_history_index" "$HISTORY.tmp" 100000 365 2026-12-16 >/dev/null
    mv "$HISTORY.tmp" "$HISTORY"
fi

# The best of RUNS runs of cxrtop --html into a fresh directory: seconds,
# peak MB, files and MB written.
site() {  # BIN DB ARGS...
    local bin=$1 db=$2
    shift 2
    local best="" peak=0
    for _ in $(seq "$RUNS"); do
        rm -rf "$W/site"
        local t0 t1 secs
        t0=$(date +%s.%N)
        /usr/bin/time -f %M -o "$W/rss" "$bin/tools/cxrtop/cxrtop" --db "$db" --html "$W/site" "$@" \
            >/dev/null 2>"$W/err" || { cat "$W/err" >&2; return 1; }
        t1=$(date +%s.%N)
        secs=$(awk "BEGIN { printf \"%.2f\", $t1 - $t0 }")
        if [ -z "$best" ] || awk "BEGIN { exit !($secs < $best) }"; then best=$secs; fi
        peak=$(tail -n 1 "$W/rss")
    done
    printf '%s | %s | %s | %s' "$best" "$(awk "BEGIN { printf \"%.0f\", $peak / 1024 }")" \
        "$(find "$W/site" -type f ! -name '.cxrtop-site*' | wc -l)" "$(du -sm "$W/site" | cut -f1)"
}

runs() {  # BIN DB LABEL
    local bin=$1 db=$2
    [ -f "$db" ] || "$bin/tools/cxrindex/cxrindex" --quiet --db "$db" "$W/wide"
    echo "| $3, top 20 rows by title | $(site "$bin" "$db" "$W/wide") |"
    echo "| $3, top 20 buckets (--group signature) | $(site "$bin" "$db" --group signature "$W/wide") |"
    echo "| $3, top 20 rows by title of the last day (--since 1d) | $(site "$bin" "$db" --since 1d "$W/wide") |"
    echo "| $3, history index, the last 7 days (--since 7d --compare) | $(site "$bin" "$HISTORY" \
        --now 2026-12-16T12:00:00Z --since 7d --compare) |"
    echo "| $3, history index, no window | $(site "$bin" "$HISTORY") |"
}

echo "| cxrtop --html | seconds | peak MB | files | MB |"
echo "|---|---|---|---|---|"
if [ -n "$BASELINE" ]; then runs "$W/baseline-build" "$W/wide-base.db" "baseline ($BASELINE)"; fi
runs "$BIN" "$W/wide.db" "this tree"
