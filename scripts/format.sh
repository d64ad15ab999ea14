#!/usr/bin/env bash
# Applies the house style (.clang-format) to every C and C++ file the
# repository tracks; with --check, changes nothing and fails, naming the
# files, when one of them does not follow it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.h.in' | grep -v '\.h\.in$')
if [ "${1:-}" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then bad+=("$f"); fi
  done
  if ((${#bad[@]})); then
    printf 'format: not in the house style (run scripts/format.sh): %s\n' "${bad[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files in the house style"
else
  clang-format --style=file -i "${files[@]}"
fi
