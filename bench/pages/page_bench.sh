#!/usr/bin/env bash
# calvera-decode --html on a 400 MiB trace (not a test): the page's size, the time to write it and
# the program's peak memory, for two shapes of a huge trace made by repeating runs recorded
# against calvera-panel (tests/decode/fixtures/panel/):
#   many-runs  the recorded runs one after another until the file is 400 MiB
#   one-run    one run whose bank records repeat until the file is 400 MiB (853,000 banks)
#   bash bench/pages/page_bench.sh [BUILD_DIR] [MIB]     (default build/host, 400)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/host}
mib=${2:-400}
decode="$build/tools/calvera-decode/calvera-decode"
fixtures="$root/tests/decode/fixtures/panel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x "$decode" ] || { echo "build calvera-decode first ($decode)"; exit 2; }

python3 - "$fixtures" "$work" "$mib" <<'PY'
import os, sys
fixtures, work, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
size = mib * 1024 * 1024
runs = b"".join(open(os.path.join(fixtures, f), "rb").read()
                for f in ["clean.trace", "nak-retry.trace", "bank-refused.trace", "line-lost.trace", "signal.trace",
                          "identify.trace"])
with open(os.path.join(work, "many-runs.trace"), "wb") as out:
    written = 0
    while written < size:
        out.write(runs)
        written += len(runs)
clean = open(os.path.join(fixtures, "clean.trace"), "rb").read()
first = clean.rfind(b"\n", 0, clean.find(b"[FileDownload] Bank[0]")) + 1
second = clean.rfind(b"\n", 0, clean.find(b"[FileDownload] Bank[1]")) + 1
bank = clean[first:second]
with open(os.path.join(work, "one-run.trace"), "wb") as out:
    out.write(clean[:first])
    written = first
    while written < size:
        out.write(bank * 1000)
        written += len(bank) * 1000
    out.write(clean[second:])
PY

printf '| trace | size | runs | page | time to write | peak memory | --explain alone |\n|---|---:|---:|---:|---:|---:|---:|\n'
for shape in many-runs one-run; do
  trace="$work/$shape.trace"
  /usr/bin/time -f '%e %M' -o "$work/time" "$decode" --html "$work/$shape.html" "$trace"
  read -r seconds kib <"$work/time"
  runs=$(sed -n 's/.* lines, \([0-9,]*\) runs\{0,1\}.*/\1/p' "$work/$shape.html" | head -1)
  # The decoder alone, for comparison: what the page adds to reading the trace.
  /usr/bin/time -f '%e' -o "$work/time" "$decode" --explain "$trace" >/dev/null
  explain=$(cat "$work/time")
  printf '| %s | %s MiB | %s | %s KiB | %s s | %s MiB | %s s |\n' "$shape" "$(($(stat -c %s "$trace") / 1048576))" "$runs" \
    "$(($(stat -c %s "$work/$shape.html") / 1024))" "$seconds" "$((kib / 1024))" "$explain"
  python3 "$root/tests/tools/calvera-decode/check_page.py" "$work/$shape.html"
done
