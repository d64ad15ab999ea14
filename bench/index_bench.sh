#!/usr/bin/env bash
# The crash index benchmark. Builds a crash tree of about 1.1 GB from the
# sample crashes (400 builds of the game, about 2,500 per-signature logs,
# each round of frames on other register values) and reports, side by side
# in one run:
#   - cat of every log of the tree (warm cache): the baseline;
#   - cxrindex from scratch: MB/s and frames/s;
#   - cxrindex again over the unchanged tree;
#   - a tree of 100,000 buckets (one log each): cxrindex over it unchanged,
#     cxrtop (the top 20 rows by title, and by bucket), cxrtop --limit 0
#     --json (all of them) and cxrtop --html (the top 20 as a web site).
#   - the same tree into a PostgreSQL server on this machine: cxrindex from
#     scratch and again, and cxrtop over its buckets next to SQLite's
#     (PG=0 leaves it out). The server is a throw-away cluster on a Unix
#     socket in a temporary folder, with the server's default durability,
#     run by the postgres user when the script runs as root.
# Peak memory (maximum resident set) of each program run is shown too.
#
#   bash bench/index_bench.sh          # MB=1100 BUILDS=400 TOP_BUILDS=10000 PG=1
# The trees are kept under build/bench-index/ and made again only when the
# parameters change.
set -euo pipefail
cd "$(dirname "$0")/.."
MB=${MB:-1100}
BUILDS=${BUILDS:-400}
TOP_BUILDS=${TOP_BUILDS:-10000}
JOBS=${JOBS:-$(nproc)}
PG=${PG:-1}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCXR_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$JOBS" --target make_crash_tree cxrindex cxrtop >/dev/null
BIN=build/release
W=build/bench-index
mkdir -p "$W"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
elapsed() { calc "$2 - $1"; }
# Runs a command, its output thrown away; sets SECS and PEAK_KB.
measure() {
    local t0 t1
    t0=$(now)
    /usr/bin/time -f %M -o "$W/rss" "$@" >/dev/null 2>"$W/err" || { cat "$W/err" >&2; return 1; }
    t1=$(now)
    SECS=$(elapsed "$t0" "$t1")
    PEAK_KB=$(tail -n 1 "$W/rss")
}
tree() {  # DIR MEGABYTES BUILDS [ROUNDS]
    local stamp="$*"
    if [ "$(cat "$1.made" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$1" "$1.made"
        echo "making $1 ..." >&2
        "$BIN/bench/make_crash_tree" "$@" >/dev/null
        echo "$stamp" > "$1.made"
    fi
}

tree "$W/big" "$MB" "$BUILDS"
tree "$W/wide" 1000000 "$TOP_BUILDS" 1

LIST="$W/big.list"
find "$W/big" -name '*.bin' -print0 | sort -z > "$LIST"
FILES=$(tr -cd '\0' < "$LIST" | wc -c)
BYTES=$(xargs -0 stat -c %s < "$LIST" | awk '{s += $1} END {print s}')
MBYTES=$(calc "$BYTES / 1000000")

xargs -0 cat < "$LIST" >/dev/null  # warm the cache
measure sh -c "xargs -0 cat < '$LIST'"
CAT_S=$SECS

rm -f "$W/big.db" "$W/big.db-wal" "$W/big.db-shm"
measure "$BIN/tools/cxrindex/cxrindex" --db "$W/big.db" "$W/big"
INDEX_S=$SECS INDEX_KB=$PEAK_KB
FRAMES=$(sed -n 's/^indexed \([0-9]*\) frames.*/\1/p' "$W/err")
measure "$BIN/tools/cxrindex/cxrindex" --db "$W/big.db" "$W/big"
AGAIN_S=$SECS

if [ ! -f "$W/wide.db" ] || [ "$W/wide.db" -ot "$W/wide.made" ]; then
    rm -f "$W/wide.db" "$W/wide.db-wal" "$W/wide.db-shm"
    "$BIN/tools/cxrindex/cxrindex" --quiet --db "$W/wide.db" "$W/wide"
fi
WIDE_FILES=$(find "$W/wide" -name '*.bin' | wc -l)
measure "$BIN/tools/cxrindex/cxrindex" --db "$W/wide.db" "$W/wide"
WIDE_AGAIN_S=$SECS
BUCKETS=$("$BIN/tools/cxrtop/cxrtop" --db "$W/wide.db" --limit 1 "$W/wide" | sed -n '1s/.* frames, \([0-9]*\) buckets.*/\1/p')
measure "$BIN/tools/cxrtop/cxrtop" --db "$W/wide.db" "$W/wide"
TOP_S=$SECS TOP_KB=$PEAK_KB
TITLES=$("$BIN/tools/cxrtop/cxrtop" --db "$W/wide.db" --limit 0 --csv "$W/wide" | tail -n +2 | wc -l)
measure "$BIN/tools/cxrtop/cxrtop" --db "$W/wide.db" --group signature "$W/wide"
TOP_SIG_S=$SECS TOP_SIG_KB=$PEAK_KB
rm -rf "$W/wide-site"
measure "$BIN/tools/cxrtop/cxrtop" --db "$W/wide.db" --html "$W/wide-site" "$W/wide"
HTML_S=$SECS HTML_KB=$PEAK_KB
measure "$BIN/tools/cxrtop/cxrtop" --db "$W/wide.db" --limit 0 --json "$W/wide"
ALL_S=$SECS ALL_KB=$PEAK_KB

if [ "$PG" = 1 ]; then
    PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
    PGDIR=$(mktemp -d /tmp/cxrbench-pg-XXXXXX)
    as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
    if [ "$(id -u)" = 0 ]; then chown postgres: "$PGDIR"; fi
    stop_pg() {
        as_pg "$PGBIN/pg_ctl" -D "$PGDIR/data" -m fast stop >/dev/null 2>&1 || true
        rm -rf "$PGDIR"
    }
    trap stop_pg EXIT
    as_pg "$PGBIN/initdb" -D "$PGDIR/data" -U cxr -A trust >/dev/null
    as_pg "$PGBIN/pg_ctl" -D "$PGDIR/data" -l "$PGDIR/log" -w \
        -o "-c listen_addresses='' -c unix_socket_directories=$PGDIR" start >/dev/null
    URI="postgresql:///postgres?host=$PGDIR&user=cxr"
    measure "$BIN/tools/cxrindex/cxrindex" --db "$URI" "$W/big"
    PG_S=$SECS PG_KB=$PEAK_KB
    measure "$BIN/tools/cxrindex/cxrindex" --db "$URI" "$W/big"
    PG_AGAIN_S=$SECS
    BIG_BUCKETS=$("$BIN/tools/cxrtop/cxrtop" --db "$W/big.db" --limit 1 "$W/big" | sed -n '1s/.* frames, \([0-9]*\) buckets.*/\1/p')
    measure "$BIN/tools/cxrtop/cxrtop" --db "$W/big.db" --limit 0 --json "$W/big"
    BIG_TOP_S=$SECS
    measure "$BIN/tools/cxrtop/cxrtop" --db "$URI" --limit 0 --json "$W/big"
    PG_TOP_S=$SECS
    stop_pg
    trap - EXIT
fi

rate() { calc "$1 / $2"; }
printf '\ntree: %d logs, %.0f MB, %d frames\n' "$FILES" "$MBYTES" "$FRAMES"
printf '%-44s %9s %12s %14s %10s\n' "run" "seconds" "MB/s" "frames/s" "peak MB"
printf '%-44s %9.2f %12.0f %14s %10s\n' "cat of every log (warm cache)" "$CAT_S" "$(rate "$MBYTES" "$CAT_S")" "-" "-"
printf '%-44s %9.2f %12.0f %14.0f %10.1f\n' "cxrindex from scratch" "$INDEX_S" "$(rate "$MBYTES" "$INDEX_S")" \
    "$(rate "$FRAMES" "$INDEX_S")" "$(calc "$INDEX_KB / 1024")"
printf '%-44s %9.2f\n' "cxrindex again, tree unchanged" "$AGAIN_S"
printf '%-44s %9.2f  (%.2f s per 10,000 logs)\n' "cxrindex again, $WIDE_FILES logs unchanged" "$WIDE_AGAIN_S" \
    "$(calc "$WIDE_AGAIN_S * 10000 / $WIDE_FILES")"
printf '%-44s %9.2f %38.1f\n' "cxrtop, top 20 of $TITLES titles" "$TOP_S" "$(calc "$TOP_KB / 1024")"
printf '%-44s %9.2f %38.1f\n' "cxrtop --group signature, top 20 buckets" "$TOP_SIG_S" "$(calc "$TOP_SIG_KB / 1024")"
printf '%-44s %9.2f %38.1f\n' "cxrtop --html, top 20 titles" "$HTML_S" "$(calc "$HTML_KB / 1024")"
printf '%-44s %9.2f %38.1f\n' "cxrtop --limit 0 --json, every title" "$ALL_S" "$(calc "$ALL_KB / 1024")"
printf 'indexing at %.2f times the speed of cat\n' "$(calc "$CAT_S / $INDEX_S")"
if [ "$PG" = 1 ]; then
    printf '\nthe same tree into PostgreSQL %s on this machine (Unix socket)\n' "$(basename "$(dirname "$PGBIN")")"
    printf '%-44s %9s %12s %14s %10s\n' "run" "seconds" "MB/s" "frames/s" "peak MB"
    printf '%-44s %9.2f %12.0f %14.0f %10.1f\n' "cxrindex from scratch, SQLite" "$INDEX_S" "$(rate "$MBYTES" "$INDEX_S")" \
        "$(rate "$FRAMES" "$INDEX_S")" "$(calc "$INDEX_KB / 1024")"
    printf '%-44s %9.2f %12.0f %14.0f %10.1f\n' "cxrindex from scratch, PostgreSQL" "$PG_S" "$(rate "$MBYTES" "$PG_S")" \
        "$(rate "$FRAMES" "$PG_S")" "$(calc "$PG_KB / 1024")"
    printf '%-44s %9.2f\n' "cxrindex again, tree unchanged, SQLite" "$AGAIN_S"
    printf '%-44s %9.2f\n' "cxrindex again, tree unchanged, PostgreSQL" "$PG_AGAIN_S"
    printf '%-44s %9.2f\n' "cxrtop --json, all $BIG_BUCKETS buckets, SQLite" "$BIG_TOP_S"
    printf '%-44s %9.2f\n' "cxrtop --json, all $BIG_BUCKETS buckets, PostgreSQL" "$PG_TOP_S"
fi
