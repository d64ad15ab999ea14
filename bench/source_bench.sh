#!/usr/bin/env bash
# The benchmark of a new source: a small crash tree (make_crash_tree, 1 MB)
# entering, at its first run, an index that already holds FILES files of
# another source (bench/make_history_index, one file a bucket, titled by a
# first run of another small tree), seconds
# (best of RUNS), beside the same tree entering an empty index: a new
# source should cost time in proportion to its own tree.
#
#   bash bench/source_bench.sh   # SIZES="10000 20000 40000" RUNS=3
#   CXRINDEX=path/to/cxrindex bash bench/source_bench.sh   # another build
set -euo pipefail
cd "$(dirname "$0")/.."
SIZES=${SIZES:-10000 20000 40000}
RUNS=${RUNS:-3}
JOBS=${JOBS:-$(nproc)}
BIN=${BUILD:-build/release}
W=${WORK:-build/bench-source}

if [ ! -f "$BIN/build.ninja" ]; then
    cmake -S . -B "$BIN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCXR_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BIN" -j "$JOBS" --target make_crash_tree make_history_index cxrindex >/dev/null
CXRINDEX=${CXRINDEX:-$BIN/tools/cxrindex/cxrindex}
mkdir -p "$W"
for t in tree seed; do
    if [ ! -d "$W/$t" ]; then
        "$BIN/bench/make_crash_tree" "$W/$t.tmp" 1 2 >/dev/null
        mv "$W/$t.tmp" "$W/$t"
    fi
done

# The best of RUNS first runs of the tree into a copy of an index, in
# seconds (the tree's identity removed before each, so that it is new).
first_run() {
    local best=""
    for _ in $(seq "$RUNS"); do
        cp "$1" "$W/run.db"
        rm -f "$W/tree/cxrindex.tree"
        local t0 t1 secs
        t0=$(date +%s.%N)
        "$CXRINDEX" --db "$W/run.db" "$W/tree" >/dev/null 2>"$W/err" || { cat "$W/err" >&2; return 1; }
        t1=$(date +%s.%N)
        secs=$(awk "BEGIN { printf \"%.3f\", $t1 - $t0 }")
        if [ -z "$best" ] || awk "BEGIN { exit !($secs < $best) }"; then best=$secs; fi
    done
    rm -f "$W/run.db" "$W/tree/cxrindex.tree"
    echo "$best"
}

EMPTY=$W/empty.db
rm -f "$EMPTY"
"$BIN/bench/make_history_index" "$EMPTY.tmp" 1 1 >/dev/null
sqlite3 "$EMPTY.tmp" "DELETE FROM file_days; DELETE FROM files; DELETE FROM buckets; DELETE FROM title_sums;"
mv "$EMPTY.tmp" "$EMPTY"
echo "new tree: $(find "$W/tree" -type f | wc -l) files, $(du -sk "$W/tree" | cut -f1) KB"
echo
echo "| files already in the index | first run of the new tree, seconds | ratio to an empty index |"
echo "|---|---|---|"
FLOOR=$(first_run "$EMPTY")
echo "| 0 | $FLOOR | 1.00 |"
for n in $SIZES; do
    DB=$W/held-$n.db
    if [ ! -f "$DB" ]; then
        "$BIN/bench/make_history_index" "$DB.tmp" "$n" 1 >/dev/null
        # The files held belong to a source with its tree identity; a
        # first tree titles them as cxrindex does, so that the new tree
        # finds the titles made with the same rules.
        sqlite3 "$DB.tmp" "INSERT INTO sources (name, tree_id, path, host, last_run)
            VALUES ('bench', 'bench-tree', '/bench', 'bench', 0)"
        rm -f "$W/seed/cxrindex.tree"
        "$BIN/tools/cxrindex/cxrindex" --db "$DB.tmp" "$W/seed" >/dev/null 2>&1
        mv "$DB.tmp" "$DB"
    fi
    SECS=$(first_run "$DB")
    echo "| $n | $SECS | $(awk "BEGIN { printf \"%.2f\", $SECS / $FLOOR }") |"
done
