#!/usr/bin/env bash
# Builds the libFuzzer targets into build/fuzz and runs every one of them.
#
#   scripts/fuzz.sh smoke          a short bounded run of each (the test suite)
#   scripts/fuzz.sh long SECONDS   SECONDS per target, keeping what it learns
#   scripts/fuzz.sh corpus         rewrite the seed corpora fuzz/corpus/
#
# Each run starts from the seeds in fuzz/corpus/<target>/ and, for a long
# run, the inputs collected in build/fuzz/corpus/<target>/ by earlier long
# runs. Any finding (a crash, a sanitizer report, a broken property, a
# timeout or memory blow-up) fails the script; the input that caused it is
# saved under build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
MODE=${1:-smoke}
SMOKE_SECONDS=${FUZZ_SMOKE_SECONDS:-12}

case "$MODE" in
  smoke) SECONDS_PER_TARGET=$SMOKE_SECONDS ;;
  long) SECONDS_PER_TARGET=${2:?"usage: scripts/fuzz.sh long SECONDS"} ;;
  corpus) ;;
  *) echo "usage: scripts/fuzz.sh smoke | long SECONDS | corpus" >&2; exit 2 ;;
esac

bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCXR_BUILD_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
# The programs build beside the fuzzers: only copies of the libraries are
# instrumented.
cmake --build build/fuzz -j "$JOBS" --target all cxr_fuzzers make_corpus

if [ "$MODE" = corpus ]; then
  rm -rf fuzz/corpus
  build/fuzz/fuzz/make_corpus "$ROOT" fuzz/corpus
  find fuzz/corpus -type f | sort
  exit 0
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for fuzzer in build/fuzz/fuzz/fuzz_*; do
  target=${fuzzer##*/fuzz_}
  findings=build/fuzz/findings/$target
  mkdir -p "$findings"
  if [ "$MODE" = long ]; then
    work=build/fuzz/corpus/$target
    mkdir -p "$work"
  else
    work=$(mktemp -d /tmp/cxrfuzz-corpus-XXXXXX)
  fi
  log=build/fuzz/$target.log
  printf '%-20s %4ss ... ' "$target" "$SECONDS_PER_TARGET"
  status=0
  "$fuzzer" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  [ "$MODE" = long ] || rm -rf "$work"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  if [ "$status" -eq 0 ]; then
    echo "ok, ${runs:-?} executions"
  else
    echo "FAILED (exit $status), see $log"
    tail -n 30 "$log"
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]} (inputs under build/fuzz/findings/)" >&2
  exit 1
fi
echo "fuzz: no findings"
