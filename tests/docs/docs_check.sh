#!/bin/sh
# The house's documents: the README stays short (at most 15 KB; the
# reference is in the manual pages, the rest in docs/), every program in
# tools/ has its manual page, and every docs/ file the README names exists.
set -eu
root=$1
status=0
size=$(wc -c < "$root/README.md")
if [ "$size" -gt 15360 ]; then
  echo "README.md is $size bytes, over 15360: move the reference to man/, the rest to docs/" >&2
  status=1
fi
for dir in "$root"/tools/*/; do
  program=$(basename "$dir")
  if [ ! -f "$root/man/$program.1" ]; then
    echo "$program has no manual page man/$program.1" >&2
    status=1
  fi
done
for doc in $(grep -o 'docs/[a-z0-9-]*\.md' "$root/README.md" | sort -u); do
  if [ ! -f "$root/$doc" ]; then
    echo "README.md names $doc, which is not there" >&2
    status=1
  fi
done
exit $status
