#!/usr/bin/env bash
# Remakes docs/cxrtop-html.png, the picture of the top-crashers page in the
# README, and docs/cxrtop-html-phone.png, the same page on a phone: builds
# the toolkit, splits and indexes the shipped example crash log, writes its
# site with cxrtop --html and takes screenshots of index.html with headless
# chromium. Then records the checksums of the files the pages are made
# from in docs/cxrtop-html.sha256, which a test compares with the sources:
# a change to the pages' look fails it until the pictures are made again.
# BUILD names the build directory (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
BUILD=${BUILD:-build/release}

bash scripts/setup.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS"

WORK=build/screenshot
TOOLS=$BUILD/tools
rm -rf "$WORK"
mkdir -p "$WORK" docs
cp -r examples/maps "$WORK/maps"
"$TOOLS/cxrsplit/cxrsplit" -c "$WORK/crashes" examples/crash.log
"$TOOLS/cxrindex/cxrindex" --quiet --catalog "$WORK/maps/catalog.txt" "$WORK/crashes"
"$TOOLS/cxrtop/cxrtop" --html "$WORK/site" "$WORK/crashes"

# A fresh profile, nothing fetched in the background; --no-sandbox because
# the script may run as root.
PROFILE=$(mktemp -d)
trap 'rm -rf "$PROFILE"' EXIT
shot() {  # PNG WIDTH HEIGHT
  timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$PROFILE" --hide-scrollbars --window-size="$2,$3" \
    --screenshot="$PWD/$1" "file://$PWD/$WORK/site/index.html" 2>/dev/null
  echo "$1: $(stat -c %s "$1") bytes"
}
shot docs/cxrtop-html.png 1100 1000
shot docs/cxrtop-html-phone.png 390 844
bash tests/site/screenshot_sources.sh > docs/cxrtop-html.sha256
echo "docs/cxrtop-html.sha256: the checksums of the pages' sources"
