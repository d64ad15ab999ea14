#!/bin/sh
# page_options_test.sh PROGRAM PAGE
# Every program has --help and --version: PROGRAM --help answers with exit
# status 0 and names both, PROGRAM --version prints "PROGRAM <version>"
# with exit status 0. Every option that PROGRAM --help names must be
# documented in the manual page PAGE, written as the option itself, e.g.
# \-\-catalog or \-c.
set -u
program=$1
page=$2

if [ ! -f "$page" ]; then
  echo "no manual page $page for $program" >&2
  exit 1
fi

help=$("$program" --help 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
  echo "$program --help exits with status $status:" >&2
  printf '%s\n' "$help" >&2
  exit 1
fi

# Options are words that start with one or two dashes and a letter, after
# the start of a line, a space or an opening bracket.
options=$(printf '%s\n' "$help" |
  grep -oE '(^|[][ ,|(<])--?[A-Za-z][A-Za-z0-9_-]*' | sed -E 's/^[][ ,|(<]//' | sort -u)
for option in --help --version; do
  if ! printf '%s\n' "$options" | grep -qx -- "$option"; then
    echo "$program --help does not name $option:" >&2
    printf '%s\n' "$help" >&2
    exit 1
  fi
done

name=$(basename "$program")
version=$("$program" --version 2>&1)
status=$?
case "$status:$version" in
  "0:$name "[0-9]*) ;;
  *)
    echo "$program --version exits with status $status and prints:" >&2
    printf '%s\n' "$version" >&2
    exit 1
    ;;
esac

# The page's source with the escapes of dashes and fonts taken out.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' -e 's/\\f\[[A-Z]*\]//g' \
  -e 's/\\&//g' "$page")

missing=0
for option in $options; do
  if ! printf '%s\n' "$text" | grep -qE -- "(^|[^A-Za-z0-9_-])$option([^A-Za-z0-9_-]|\$)"; then
    echo "$page does not document $option" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ] && echo "$page documents $(echo $options)"
exit "$missing"
