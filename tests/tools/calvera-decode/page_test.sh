#!/usr/bin/env bash
# calvera-decode --html on traces that calvera-cli --trace wrote against calvera-panel
# (tests/decode/fixtures/panel/) and on a bench day's --record lines: every page parses strictly,
# holds no reference outside itself and is the same bytes when written again; the exit statuses.
# With --browser: headless Chromium renders two pages (all runs in one page, the bench day): the
# DOM shows the runs, banks, marks and causes, and a screenshot is not blank (the screenshots stay
# in OUT_DIR/pages/ for scripts/page-screenshots.sh). Exits 77 (skipped) where chromium is missing.
#   page_test.sh DECODE FIXTURES OUT_DIR [--browser]
set -u
decode=${1:?calvera-decode} fixtures=${2:?fixtures} work=${3:?out dir}/pages browser=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "[pages] FAIL: $*"; failures=$((failures + 1)); }
mkdir -p "$work"
cd "$work" || exit 1
cp "$fixtures"/*.trace "$fixtures"/bench-day.jsonl .

if [ "$browser" != "--browser" ]; then
  for t in *.trace; do
    "$decode" --html "${t%.trace}.html" "$t" || fail "$t: exit $?"
  done
  traces=(clean.trace nak-retry.trace bank-refused.trace line-lost.trace signal.trace identify.trace two-runs.trace)
  "$decode" --html all.html "${traces[@]}" || fail "all runs: exit $?"
  "$decode" --records bench-day.jsonl --html bench.html 2>bench.err || fail "bench: exit $?"
  grep -q "bench-day.jsonl: 2 lines are not records" bench.err || fail "bench: the lines that are not records: $(cat bench.err)"
  # A run with its --record line: the images' sizes and SHA-256 the trace does not hold.
  grep -m1 '"cause":"bank-refused"' bench-day.jsonl | sed 's#"trace":"[^"]*"#"trace":"/elsewhere/bank-refused.trace"#' >own-record.jsonl
  "$decode" --html with-record.html --records own-record.jsonl bank-refused.trace || fail "with its record: exit $?"
  grep -q 'SHA-256 <span class="mono">[0-9a-f]\{64\}</span>' with-record.html || fail "the run's record is not shown"
  python3 "$here/check_page.py" ./*.html || fail "a page does not parse strictly or refers outside itself"
  # The same bytes when written again.
  "$decode" --html again.html "${traces[@]}" && cmp -s all.html again.html || fail "the page differs when written again"
  rm -f again.html
  # Sections: one per run, the runs that did not complete first.
  [ "$(grep -c '<section' all.html)" = 8 ] || fail "all.html: $(grep -c '<section' all.html) sections (expected 8)"
  first=$(grep -o '<h2>Run [0-9]* of [^:]*: <span class="[a-z]*"' all.html | head -1)
  [[ "$first" == *failed* ]] || fail "the first section is not a failed run: $first"
  # Exit statuses: no trace; --records without --html; a file that cannot be read or written;
  # a file without a run or a record.
  printf 'no trace here\n' >none.txt
  "$decode" --html out.html >/dev/null 2>&1; rc=$?; [ $rc = 2 ] || fail "--html without FILE: exit $rc"
  "$decode" --records bench-day.jsonl >/dev/null 2>&1; rc=$?; [ $rc = 2 ] || fail "--records alone: exit $rc"
  "$decode" --html out.html --explain clean.trace >/dev/null 2>&1; rc=$?; [ $rc = 2 ] || fail "--html --explain: exit $rc"
  "$decode" --html out.html missing.trace >/dev/null 2>&1; rc=$?; [ $rc = 2 ] || fail "missing trace: exit $rc"
  "$decode" --html no-such-dir/out.html clean.trace >/dev/null 2>&1; rc=$?; [ $rc = 2 ] || fail "unwritable page: exit $rc"
  "$decode" --html none.html none.txt >/dev/null 2>&1; rc=$?; [ $rc = 1 ] || fail "no run: exit $rc"
  grep -q "The traces hold no run" none.html || fail "the page of no run says nothing"
  "$decode" --records none.txt --html none-bench.html >/dev/null 2>&1; rc=$?; [ $rc = 1 ] || fail "no record: exit $rc"
  python3 "$here/check_page.py" none.html none-bench.html || fail "the empty pages do not parse"
  [ "$failures" = 0 ] && echo "[pages] passed" || { echo "[pages] $failures check(s) failed"; exit 1; }
  exit 0
fi

chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ]; then
  echo "[pages] skipped: no chromium on this machine (Debian's chromium package; scripts/setup.sh installs it)"
  exit 77
fi
"$decode" --html all.html clean.trace nak-retry.trace bank-refused.trace line-lost.trace signal.trace identify.trace \
  two-runs.trace || fail "all runs: exit $?"
# The failed run with its --record line (the images' sizes and SHA-256 beside the trace's facts).
grep -m1 '"cause":"bank-refused"' bench-day.jsonl | sed 's#"trace":"[^"]*"#"trace":"/srv/bench/traces/bank-refused.trace"#' >own-record.jsonl
"$decode" --html failed-retry.html --records own-record.jsonl bank-refused.trace || fail "failed run: exit $?"
"$decode" --records bench-day.jsonl --html bench.html 2>/dev/null || fail "bench: exit $?"
# A profile of its own: other browsers on the machine are left alone. No network is needed.
browse() {
  timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
    --user-data-dir="$work/profile" --window-size=1200,1500 "$@" 2>>chromium.log
}
browse --dump-dom "file://$work/all.html" >all.dom || fail "chromium --dump-dom all.html"
browse --dump-dom "file://$work/bench.html" >bench.dom || fail "chromium --dump-dom bench.html"
expect() {  # FILE TEXT...
  local file=$1 text
  shift
  for text in "$@"; do grep -qF -- "$text" "$file" || fail "$file does not show: $text"; done
}
[ "$(grep -c '<section' all.dom)" = 8 ] || fail "the browser shows $(grep -c '<section' all.dom) runs (expected 8)"
expect all.dom "bank-refused" "line-lost" "cancelled" "identified" "completed" "failure point" "interrupted" \
  "bank 2 refused (E1) at attempt 4" "bank 1: NAK to attempt 1" "bank 1, attempt 2" "the port could not receive" \
  "Interrupted by signal 15 (SIGTERM)" "line bound 11.5 KB/s" "3 banks, 3 written" "Try again; if the same bank fails"
expect bench.dom "/dev/ttyUSB0" "/dev/ttyUSB1" "bank-refused" "loader-refused" "machine-id" "line 4:" "line 7:" \
  "cancelled (ended: SIGTERM)" "Runs over time"
for page in failed-retry bench; do
  browse --screenshot="$work/$page.png" --window-size=1200,1700 "file://$work/$page.html" >/dev/null ||
    fail "chromium --screenshot $page"
  python3 - "$work/$page.png" <<'PY' || fail "$page.png is blank"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
at, idat, width = 8, b"", 0
while at < len(data):
    n, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"IHDR":
        width = struct.unpack(">I", data[at + 8:at + 12])[0]
    if kind == b"IDAT":
        idat += data[at + 8:at + 8 + n]
    at += 12 + n
raw = zlib.decompress(idat)
# A blank page filters to runs of zeros: a drawn one has many byte values and few zero bytes.
distinct = len(set(raw))
zeros = raw.count(0) / len(raw)
print(f"{sys.argv[1]}: {width} px wide, {distinct} byte values, {zeros:.0%} zero bytes")
sys.exit(0 if width >= 1000 and distinct > 64 and zeros < 0.97 else 1)
PY
done
[ "$failures" = 0 ] && echo "[pages] browser: passed" || { echo "[pages] browser: $failures check(s) failed"; exit 1; }
