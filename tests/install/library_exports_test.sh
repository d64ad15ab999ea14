#!/bin/sh
# library_exports_test.sh LIBRARY HEADER_DIR
# The shared library LIBRARY is named libcxr.so.1 for the dynamic loader
# and exports exactly the functions that the headers in HEADER_DIR declare
# with CXR_EXPORT: each of them, and nothing else.
set -eu
library=$1
headers=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != libcxr.so.1 ]; then
  echo "$library: soname is '$soname', not libcxr.so.1" >&2
  exit 1
fi

# The name before the parameter list of every CXR_EXPORT declaration.
cat "$headers"/*.h | grep -E '^CXR_EXPORT ' |
  sed -E 's/^([^(]*[^A-Za-z0-9_(])([A-Za-z_][A-Za-z0-9_]*)\(.*/\2/' | sort -u >"$tmp/declared"
# Every symbol the library defines in its dynamic symbol table.
nm -D --defined-only "$library" | awk '{print $NF}' | sed 's/@.*//' | sort -u >"$tmp/exported"

if [ ! -s "$tmp/declared" ]; then
  echo "no CXR_EXPORT declarations in $headers" >&2
  exit 1
fi
status=0
extra=$(comm -13 "$tmp/declared" "$tmp/exported")
missing=$(comm -23 "$tmp/declared" "$tmp/exported")
if [ -n "$extra" ]; then
  echo "$library exports names that are not public API:" >&2
  echo "$extra" >&2
  status=1
fi
if [ -n "$missing" ]; then
  echo "$library does not export these public functions:" >&2
  echo "$missing" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "$library ($soname) exports the $(wc -l <"$tmp/declared") public functions only"
exit "$status"
