#!/usr/bin/env bash
# Regenerates the documentation's screenshots of calvera-decode's pages from the browser test's own
# pages: builds calvera-decode in the host tree, runs the test calvera_decode_pages_browser (which
# renders the page of a failed run with retries and the page of a bench day in headless Chromium)
# and copies its two screenshots to docs/images/.
#   bash scripts/page-screenshots.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset host >/dev/null
cmake --build --preset host -j2 --target calvera-decode >/dev/null
ctest --preset host -R '^calvera_decode_pages_browser$' --output-on-failure
pages=build/host/tests/tools/calvera-decode/browser/pages
mkdir -p docs/images
cp "$pages/failed-retry.png" docs/images/run-page-failed-retry.png
cp "$pages/bench.png" docs/images/bench-day-page.png
echo "docs/images/run-page-failed-retry.png docs/images/bench-day-page.png"
