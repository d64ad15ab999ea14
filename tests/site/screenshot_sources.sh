#!/usr/bin/env bash
# screenshot_sources.sh [--check]
# The files the site's pages are made from (their markup, style sheet,
# script and charts), with their SHA-256 checksums, one a line, as
# sha256sum prints them; run from anywhere. scripts/screenshot.sh keeps
# this list in docs/cxrtop-html.sha256 beside the pictures it makes. With
# --check, fails (naming the files) when a file changed since the pictures
# were made: the README's picture would no longer show the pages.
set -euo pipefail
cd "$(dirname "$0")/../.."
sources=(src/site/site_style.css src/site/site_script.js src/site/page_layout.cpp src/site/index_page.cpp
         src/site/crash_page.cpp src/site/svg_chart.cpp)
if [ "${1:-}" != "--check" ]; then
  sha256sum "${sources[@]}"
  exit 0
fi
if ! [ -f docs/cxrtop-html.sha256 ]; then
  echo "docs/cxrtop-html.sha256 is missing: run bash scripts/screenshot.sh" >&2
  exit 1
fi
if ! diff <(sha256sum "${sources[@]}") docs/cxrtop-html.sha256 >/dev/null; then
  changed=$(sha256sum --check --quiet docs/cxrtop-html.sha256 2>/dev/null | sed 's/: FAILED.*//' | tr '\n' ' ' || true)
  echo "docs/cxrtop-html.png is older than the site's pages (changed: ${changed:-the list of files});" \
       "run bash scripts/screenshot.sh and commit the pictures with docs/cxrtop-html.sha256" >&2
  exit 1
fi
echo "docs/cxrtop-html.png shows the pages as their sources make them"
