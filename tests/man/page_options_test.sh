#!/bin/sh
# page_options_test.sh PROGRAM PAGE
# Every option that PROGRAM --help names (or the usage text that a program
# without --help prints instead) must be documented in the manual page
# PAGE, written as the option itself, e.g. \-\-catalog or \-c.
set -u
program=$1
page=$2

if [ ! -f "$page" ]; then
  echo "no manual page $page for $program" >&2
  exit 1
fi

# Options are words that start with one or two dashes and a letter, after
# the start of a line, a space or an opening bracket.
help=$("$program" --help 2>&1)
options=$(printf '%s\n' "$help" |
  grep -oE '(^|[][ ,|(<])--?[A-Za-z][A-Za-z0-9_-]*' | sed -E 's/^[][ ,|(<]//' | sort -u)
if [ -z "$options" ]; then
  echo "$program --help names no option:" >&2
  printf '%s\n' "$help" >&2
  exit 1
fi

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
