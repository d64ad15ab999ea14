#!/usr/bin/env bash
# The crash index benchmark. Builds a crash tree of about 1.1 GB from the
# sample crashes (400 builds of the game, about 2,500 per-signature logs,
# each round of frames on other register values) and reports, side by side
# in one run:
#   - cat of every log of the tree (warm cache): the baseline;
#   - cxrindex from scratch: MB/s and frames/s;
#   - cxrindex again over the unchanged tree;
#   - a tree of about 100,000 buckets (one log each): cxrindex from scratch
#     and again over it unchanged, cxrtop (the top 20 rows by title, and by
#     bucket), cxrtop --limit 0 --json (all of them) and cxrtop --html (the
#     top 20 as a web site); each also with the programs of BASELINE (a git
#     revision, main by default; BASELINE= leaves them out), built from its
#     sources under the work folder, on an index of its own.
#   - the same tree into a PostgreSQL server on this machine: cxrindex from
#     scratch and again, and cxrtop over its buckets next to SQLite's
#     (PG=0 leaves it out). The server is a throw-away cluster on a Unix
#     socket in a temporary folder, with the server's default durability,
#     run by the postgres user when the script runs as root.
# Peak memory (maximum resident set) of each program run is shown too.
#
#   bash bench/index_bench.sh   # MB=1100 BUILDS=400 TOP_BUILDS=16410 PG=1 BASELINE=main
# The trees are kept under WORK (build/bench-index/) and made again only
# when the parameters change; the programs are those of BUILD (build/release,
# configured here when it is not yet).
set -euo pipefail
cd "$(dirname "$0")/.."
MB=${MB:-1100}
BUILDS=${BUILDS:-400}
TOP_BUILDS=${TOP_BUILDS:-16410}
JOBS=${JOBS:-$(nproc)}
PG=${PG:-1}
BASELINE=${BASELINE-main}
BIN=${BUILD:-build/release}
W=${WORK:-build/bench-index}

if [ ! -f "$BIN/build.ninja" ]; then
    cmake -S . -B "$BIN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCXR_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BIN" -j "$JOBS" --target make_crash_tree cxrindex cxrtop >/dev/null
mkdir -p "$W"
# The baseline's programs, from its sources (made again when it moves).
if [ -n "$BASELINE" ]; then
    BASE_REV=$(git rev-parse "$BASELINE")
    if [ "$(cat "$W/baseline.rev" 2>/dev/null)" != "$BASE_REV" ]; then
        rm -rf "$W/baseline-src" "$W/baseline-build" "$W/baseline.rev"
        mkdir -p "$W/baseline-src"
        git archive "$BASE_REV" | tar -x -C "$W/baseline-src"
        cmake -S "$W/baseline-src" -B "$W/baseline-build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DBUILD_TESTING=OFF >/dev/null
        echo "$BASE_REV" > "$W/baseline.rev"
    fi
    cmake --build "$W/baseline-build" -j "$JOBS" --target cxrindex cxrtop >/dev/null
    BASE_BIN=$W/baseline-build
fi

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

# The wide tree with the programs of $1 into index $2: sets <prefix>_* (the
# prefix is $3) to the seconds and peak memory of each run.
wide_runs() {
    local bin=$1 db=$2 p=$3
    rm -f "$db" "$db-wal" "$db-shm"
    measure "$bin/tools/cxrindex/cxrindex" --db "$db" "$W/wide"
    eval "${p}_INDEX_S=$SECS ${p}_INDEX_KB=$PEAK_KB"
    measure "$bin/tools/cxrindex/cxrindex" --db "$db" "$W/wide"
    eval "${p}_AGAIN_S=$SECS"
    measure "$bin/tools/cxrtop/cxrtop" --db "$db" "$W/wide"
    eval "${p}_TOP_S=$SECS ${p}_TOP_KB=$PEAK_KB"
    measure "$bin/tools/cxrtop/cxrtop" --db "$db" --group signature "$W/wide"
    eval "${p}_SIG_S=$SECS ${p}_SIG_KB=$PEAK_KB"
    rm -rf "$W/wide-site-$p"
    measure "$bin/tools/cxrtop/cxrtop" --db "$db" --html "$W/wide-site-$p" "$W/wide"
    eval "${p}_HTML_S=$SECS ${p}_HTML_KB=$PEAK_KB"
    measure "$bin/tools/cxrtop/cxrtop" --db "$db" --limit 0 --json "$W/wide"
    eval "${p}_ALL_S=$SECS ${p}_ALL_KB=$PEAK_KB"
}
WIDE_FILES=$(find "$W/wide" -name '*.bin' | wc -l)
wide_runs "$BIN" "$W/wide.db" NEW
if [ -n "$BASELINE" ]; then wide_runs "$BASE_BIN" "$W/wide-base.db" BASE; fi
BUCKETS=$("$BIN/tools/cxrtop/cxrtop" --db "$W/wide.db" --limit 1 "$W/wide" | sed -n '1s/.* frames, \([0-9]*\) buckets.*/\1/p')
TITLES=$("$BIN/tools/cxrtop/cxrtop" --db "$W/wide.db" --limit 0 --csv "$W/wide" | tail -n +2 | wc -l)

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
printf 'indexing at %.2f times the speed of cat\n' "$(calc "$CAT_S / $INDEX_S")"

printf '\nthe tree of %d logs (%d buckets, %d titles): seconds (peak MB)\n' "$WIDE_FILES" "$BUCKETS" "$TITLES"
wide_line() {  # LABEL VARIABLE [KB VARIABLE]
    local new base
    new=$(printf '%.2f' "${!2}")
    [ -n "${3:-}" ] && new="$new ($(printf '%.1f' "$(calc "${!3} / 1024")"))"
    base=-
    if [ -n "$BASELINE" ]; then
        local b=BASE_${2#NEW_} bk=BASE_${3:-}
        bk=${bk/BASE_NEW_/BASE_}
        base=$(printf '%.2f' "${!b}")
        [ -n "${3:-}" ] && base="$base ($(printf '%.1f' "$(calc "${!bk} / 1024")"))"
    fi
    printf '%-44s %18s %18s\n' "$1" "$base" "$new"
}
printf '%-44s %18s %18s\n' "run" "${BASELINE:-baseline}" "this tree"
wide_line "cxrindex from scratch" NEW_INDEX_S NEW_INDEX_KB
wide_line "cxrindex again, unchanged" NEW_AGAIN_S
wide_line "cxrtop, top 20 titles" NEW_TOP_S NEW_TOP_KB
wide_line "cxrtop --group signature, top 20 buckets" NEW_SIG_S NEW_SIG_KB
wide_line "cxrtop --html, top 20 titles" NEW_HTML_S NEW_HTML_KB
wide_line "cxrtop --limit 0 --json, every title" NEW_ALL_S NEW_ALL_KB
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
