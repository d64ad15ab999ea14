#!/usr/bin/env bash
# Remakes docs/cxrtop-html.png, the picture of the top-crashers page in the
# README: builds the toolkit, splits and indexes the shipped example crash
# log, writes its site with cxrtop --html and takes a screenshot of
# index.html with headless chromium. BUILD names the build directory
# (default build/release).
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
timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$PROFILE" --hide-scrollbars --window-size=1100,1000 \
  --screenshot="$PWD/docs/cxrtop-html.png" "file://$PWD/$WORK/site/index.html" 2>/dev/null
echo "docs/cxrtop-html.png: $(stat -c %s docs/cxrtop-html.png) bytes"
