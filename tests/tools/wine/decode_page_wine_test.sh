#!/usr/bin/env bash
# The Windows package's calvera-decode.exe writes the same pages as the Linux calvera-decode of the
# host tree (CALVERA_HOST_BUILD_DIR): the runs of the recorded traces (also saved with CR LF line
# ends, as the trace viewer on Windows saves them; one run with its --record line, whose trace is
# named by a Windows path) and a bench day's records, compared byte for byte.
#   decode_page_wine_test.sh DECODE_EXE HOST_BUILD FIXTURES OUT_DIR
# Exit 0 passed, 1 failed, 77 skipped (Wine cannot start the program here).
set -u
exe=${1:?calvera-decode.exe} host=${2:?host build} fixtures=${3:?fixtures} work=${4:?out dir}/decode-pages
root=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck disable=SC1091
source "$root/scripts/wine-test-lib.sh"
wine_test_setup "$(cd "$(dirname "$exe")/../.." && pwd)"
linux="$host/tools/calvera-decode/calvera-decode"
failures=0
fail() { echo "[decode-pages-wine] FAIL: $*"; failures=$((failures + 1)); }
[ -x "$linux" ] || { echo "[decode-pages-wine] FAIL: no host calvera-decode at $linux (build the host tree first)"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
cp "$exe" "$fixtures"/*.trace "$fixtures"/bench-day.jsonl .
sed 's/$/\r/' two-runs.trace >two-runs-crlf.trace
traces=(clean.trace nak-retry.trace bank-refused.trace line-lost.trace signal.trace identify.trace two-runs.trace two-runs-crlf.trace)

probe=$(timeout 60 "$WINE" ./calvera-decode.exe --version 2>&1)
wine_skip_if_unstartable "[decode-pages-wine]" "$probe"
[[ "$probe" == calvera-decode* ]] || { echo "[decode-pages-wine] FAIL: calvera-decode.exe does not start: $probe"; exit 1; }
# A record that names one of the traces (its images' sizes and SHA-256 join that run).
grep -m1 '"cause":"bank-refused"' bench-day.jsonl | sed 's#"trace":"[^"]*"#"trace":"C:\\\\bench\\\\bank-refused.trace"#' >own-record.jsonl
"$linux" --html linux-runs.html --records own-record.jsonl "${traces[@]}" || fail "Linux runs page: exit $?"
timeout 120 "$WINE" ./calvera-decode.exe --html windows-runs.html --records own-record.jsonl "${traces[@]}" </dev/null ||
  fail "Windows runs page: exit $?"
grep -q "SHA-256" linux-runs.html || fail "the record is not shown with its run"
"$linux" --records bench-day.jsonl --html linux-bench.html 2>/dev/null || fail "Linux bench page: exit $?"
timeout 120 "$WINE" ./calvera-decode.exe --records bench-day.jsonl --html windows-bench.html </dev/null 2>/dev/null ||
  fail "Windows bench page: exit $?"
for page in runs bench; do
  if ! cmp "linux-$page.html" "windows-$page.html"; then
    fail "the $page pages differ"
    diff "linux-$page.html" "windows-$page.html" | head -20
  else
    echo "[decode-pages-wine] the $page pages are the same $(wc -c <"linux-$page.html") bytes"
  fi
done
[ "$failures" = 0 ] && echo "[decode-pages-wine] passed" || { echo "[decode-pages-wine] $failures check(s) failed"; exit 1; }
