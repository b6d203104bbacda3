#!/usr/bin/env bash
# calvera-decode on traces that calvera-cli --trace wrote while recovering calvera-panel, one run
# per row with the fault the panel injects (faults that fail at once, so no time-out is waited
# for): the explanation of each run, and the exit statuses of calvera-decode.
#   panel_runs_test.sh CLI PANEL IMAGE DECODE OUT_DIR
set -u
cli=${1:?calvera-cli} panel=${2:?calvera-panel} image=${3:?calvera-image} decode=${4:?calvera-decode}
work=${5:?out dir}/panel-runs
rm -rf "$work"
mkdir -p "$work/program/SYSTEM"
failures=0
fail() { echo "[decode] FAIL: $*"; failures=$((failures + 1)); }
panel_pid=""
cleanup() { [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null; }
trap cleanup EXIT

# Images of 2 + 1 banks.
python3 -c 'import sys; open(sys.argv[1],"wb").write(bytes((i*7+(i>>9))&255 for i in range(90000)))' "$work/core.bin"
python3 -c 'import sys; open(sys.argv[1],"wb").write(bytes((i*13)&255 for i in range(3000)))' "$work/loader.bin"
"$image" pack --kind oscore --load-address 8C010000 --entry-offset 00001000 --flags 00010001 \
  "$work/core.bin" "$work/program/SYSTEM/OSCORE.BIN" >/dev/null || fail "pack core"
"$image" pack --kind iloader --load-address 8C000000 --entry-offset 00000100 \
  "$work/loader.bin" "$work/program/SYSTEM/ILOADER.BIN" >/dev/null || fail "pack loader"
echo "QRV5????  ILOADER.BIN  OSCORE.BIN" >"$work/program/SYSTEM/targets.txt"

# One recovery: calvera-cli against a fresh panel; the trace appended to FILE.
#   recover FILE "FAULT..." "PANEL-OPTION..." "CLI-OPTION..." "SIGNAL@TRACE-RECORD"
recover() {
  local file=$1 faults=$2 panel_opts=$3 cli_opts=$4 stop=$5
  local args=() f port="" line="" panel_out
  for f in $faults; do args+=(--fault "$f"); done
  # The panel names its port in its first line on stdout, read from a FIFO as it is written: a
  # file read in a loop can still hold the line of the run before (the panel's shell has not yet
  # truncated it), naming a terminal that is gone or someone else's by now (port-open).
  rm -f "$work/panel.fifo"
  mkfifo "$work/panel.fifo"
  # shellcheck disable=SC2086
  "$panel" --pty --once "${args[@]}" $panel_opts >"$work/panel.fifo" 2>"$work/panel.log" &
  panel_pid=$!
  exec {panel_out}<"$work/panel.fifo"
  # The panel's end (a refused option, no pseudo-terminal) is an end of file here; the time-out
  # only bounds a panel that hangs before it names its port.
  IFS= read -r -t 60 line <&"$panel_out"
  port=${line#port: }
  [ "$port" != "$line" ] || { fail "the panel named no port: $line $(cat "$work/panel.log")"; port=""; }
  if [ -n "$port" ]; then
    # shellcheck disable=SC2086
    timeout 60 "$cli" --port "$port" --folder "$work/program" --power-prompts none --trace "$file" \
      --record "$work/runs.jsonl" $cli_opts >"$work/cli.out" 2>"$work/cli.err" &
    local cli_pid=$!
    if [ -n "$stop" ]; then
      # A signal once the trace holds the record, watched as calvera-cli writes it (tail follows
      # the file by inotify): the run is stopped right there. The log's lines come before what
      # they announce ("Sending Data No. 1" before the bank's command), so they are no mark.
      tail -n +1 -F --pid="$cli_pid" "$file" 2>/dev/null |
        { grep -qF -- "${stop#*@}" && kill "-${stop%%@*}" "$cli_pid"; }
    fi
    wait "$cli_pid"
    cli_status=$?
  else
    cli_status="none (no port)"
  fi
  kill "$panel_pid" 2>/dev/null
  wait "$panel_pid" 2>/dev/null
  exec {panel_out}<&-
  panel_pid=""
}

# fault | panel options | calvera-cli options | signal@trace record | outcome cause phase bank attempts identification
# (as the JSON shows them) calvera-cli's exit status
rows=(
  "||||completed completed reset null null QRV50008 0"
  "bad-sum:MID:times=4||||failed machine-id boot-monitor null 4 null 2"
  "status:PDL:times=4||||failed loader-refused initial-loader null 4 QRV50008 2"
  "status:PGO:times=4||||failed loader-start initial-loader null 4 QRV50008 2"
  "nak:bank=1:times=2||||completed completed reset null null QRV50008 0"
  "nak:bank=1:times=4||||failed bank-rejected download 1 4 QRV50008 2"
  "nak:bank=1:always||||failed bank-rejected download 1 4 QRV50008 2"
  "e1:bank=2:always||||failed bank-refused download 2 4 QRV50008 2"
  "e1:bank=\$\$:times=4||||failed final-write download null 4 QRV50008 2"
  "echo-mismatch:times=4||||failed speed-change boot-monitor null 4 null 2"
  "status:RST:times=4||||flash-complete reset reset null 4 QRV50008 10"
  "|--drop-line-in-bank 1|||failed line-lost download 1 4 QRV50008 2"
  "||--identify||identified identified boot-monitor null null QRV50008 0"
  "delay:3000:bank=1|||TERM@[SendFileDownloadBank] Cmd[1b4f5044303130]|cancelled cancelled download 1 1 QRV50008 143"
)
field() { sed -E "s/.*\"$1\":(\"([^\"]*)\"|([^,}]*)).*/\2\3/" <<<"$2"; }
all="$work/all.trace"
: >"$all"
for row in "${rows[@]}"; do
  IFS='|' read -r faults panel_opts cli_opts stop expected <<<"$row"
  read -r outcome cause phase bank attempts identification status <<<"$expected"
  name="${faults:-none}${panel_opts:+ $panel_opts}${cli_opts:+ $cli_opts}${stop:+ SIG$stop}"
  trace="$work/run.trace"
  rm -f "$trace"
  recover "$trace" "$faults" "$panel_opts" "$cli_opts" "$stop"
  before=$failures
  [ "$cli_status" = "$status" ] || fail "[$name] calvera-cli exit $cli_status (expected $status)"
  cat "$trace" >>"$all"
  json=$("$decode" --explain --json "$trace"); rc=$?
  [ $rc = 0 ] || fail "[$name] exit $rc"
  got="$(field outcome "$json") $(field cause "$json") $(field phase "$json") $(field bank "$json") $(field attempts "$json")"
  [ "$got" == "$outcome $cause $phase $bank $attempts" ] || fail "[$name] $got (expected $outcome $cause $phase $bank $attempts)"
  [ "$(field identification "$json")" == "$identification" ] || fail "[$name] identification: $json"
  if [ "$failures" != "$before" ]; then
    # What the tools said: the reason is in their own words.
    sed 's/^/  calvera-cli stderr: /' "$work/cli.err"
    tail -n 20 "$work/panel.log" | sed 's/^/  calvera-panel log: /'
  fi
  echo "[decode] $name: exit $cli_status, $got"
  if [ -n "${CALVERA_SHOW_ENDINGS:-}" ]; then
    echo "  stdout tail: $(tail -n 2 "$work/cli.out" | tr '\n' '|')"
    sed 's/^/  stderr: /' "$work/cli.err"
  fi
done

# All runs in one file: one JSON line and one paragraph per run; the timeline fits 80 columns.
[ "$("$decode" --explain --json "$all" | wc -l)" = ${#rows[@]} ] || fail "runs in one file"
[ "$("$decode" --explain "$all" | grep -c '^Run ')" = ${#rows[@]} ] || fail "paragraphs"
"$decode" "$all" >"$work/timeline.txt" || fail "timeline exit"
awk 'length > 80 { bad = 1 } END { exit bad }' "$work/timeline.txt" || fail "a timeline line exceeds 80 columns"
[ "$(grep -c . "$work/timeline.txt")" -ge "$(grep -c . "$all")" ] || fail "a record without its timeline line"

# The records of the runs (--identify writes none) as a table: one row each, in order, the
# outcome column as the explanations say; a torn line is named and left out.
expected_outcomes=""
for row in "${rows[@]}"; do
  IFS='|' read -r _ _ cli_opts _ expected <<<"$row"
  [ "$cli_opts" = "--identify" ] || expected_outcomes+="${expected%% *} "
done
printf '{"schema":2,"port":"/dev/tt\n' >>"$work/runs.jsonl"
"$decode" --records "$work/runs.jsonl" --csv "$work/runs.csv" 2>"$work/csv.err"; rc=$?
[ $rc = 0 ] || fail "--records --csv: exit $rc"
grep -q "line $(wc -l <"$work/runs.jsonl") is no record" "$work/csv.err" || fail "the torn line is not named: $(cat "$work/csv.err")"
got_outcomes=$(python3 -c 'import csv,sys; print(" ".join(r["outcome"] for r in csv.DictReader(open(sys.argv[1], newline=""))), end=" ")' "$work/runs.csv")
[ "$got_outcomes" = "$expected_outcomes" ] || fail "--records --csv outcomes: $got_outcomes (expected $expected_outcomes)"
: >"$work/empty.jsonl"
"$decode" --records "$work/empty.jsonl" --csv - >/dev/null 2>&1; rc=$?; [ $rc = 1 ] || fail "no record: exit $rc"
"$decode" --records "$work/runs.jsonl" >/dev/null 2>&1; rc=$?; [ $rc = 2 ] || fail "--records without --csv: exit $rc"

# Exit statuses: a file without a run; usage; a file that cannot be read.
printf 'no trace here\n' >"$work/none.txt"
"$decode" "$work/none.txt" >/dev/null 2>&1; rc=$?; [ $rc = 1 ] || fail "no run: exit $rc"
"$decode" >/dev/null 2>&1; rc=$?; [ $rc = 2 ] || fail "no FILE: exit $rc"
"$decode" --json "$all" >/dev/null 2>&1; rc=$?; [ $rc = 2 ] || fail "--json alone: exit $rc"
"$decode" "$work/missing.txt" >/dev/null 2>&1; rc=$?; [ $rc = 2 ] || fail "missing file: exit $rc"
"$decode" --explain - <"$all" >/dev/null; rc=$?; [ $rc = 0 ] || fail "stdin: exit $rc"

[ "$failures" = 0 ] && echo "[decode] passed" || { echo "[decode] $failures check(s) failed"; exit 1; }
