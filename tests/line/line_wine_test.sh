#!/usr/bin/env bash
# The shipped calvera.exe under Wine on a serial line with modem lines: COM5 is mapped to the
# pseudo-terminal of calvera-panel, which publishes its power as the line state, and the modem-line
# rig (libcalvera_line_rig.so, preloaded into Wine) answers the program's modem-status reads from
# it, so the prompts close when the panel is switched (SIGUSR2 off, SIGUSR1 on). One scenario per
# call:
#   line_wine_test.sh SCENARIO PROGRAM_DIR DRIVER HOST_BUILD OUT_DIR
# PROGRAM_DIR holds calvera.exe, calvera-trace.exe and Lorvex.dll; HOST_BUILD is the host tree
# with calvera-panel and the rig (tests/line/rig). Screenshots (PNG) stay in OUT_DIR/screenshots.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck disable=SC1091
source "$root/tests/ui/wine/ui_wine_lib.sh"
wine_test_args scenario:word program_dir:dir driver_exe:file host_build:word out_dir:out -- "$@"
wine_test_setup "$(cd "$program_dir/../.." && pwd)"

wine_require_driver "[$scenario]" "$driver_exe"

panel_exe=$host_build/tools/calvera-panel/calvera-panel
rig_dir=$host_build/tests/line/rig
for needed in "$panel_exe" "$rig_dir/lib/x86_64-linux-gnu/libcalvera_line_rig.so" \
              "$rig_dir/lib/i386-linux-gnu/libcalvera_line_rig.so"; do
  [ -f "$needed" ] || { echo "[$scenario] FAIL: $needed missing: build the host tree first"; exit 1; }
done

new_run_dir

cleanup() {
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    kill -CONT "$pid" 2>/dev/null || true
  done
  rm -f "$WINEPREFIX/dosdevices/com5"
}
trap cleanup EXIT

state="$run_dir/line.state"
panels=0

# Starts calvera-panel on a new pseudo-terminal and maps COM5 to it. Sets panel_pid, panel_log.
start_panel() {  # [panel options...]
  panels=$((panels + 1))
  panel_log="$run_dir/panel$panels.log"
  "$panel_exe" --pty --once --line-state "$state" --dump "$run_dir/flash$panels" "$@" \
    >"$run_dir/panel$panels.port" 2>"$panel_log" &
  panel_pid=$!
  started_pids+=("$panel_pid")
  # A whole line only: a line still being written would name another terminal.
  for _ in $(seq 1 400); do
    grep -q '^port: ' "$run_dir/panel$panels.port" && [ -z "$(tail -c 1 "$run_dir/panel$panels.port")" ] && break
    sleep 0.05
  done
  local pty
  pty=$(sed -n 's/^port: //p' "$run_dir/panel$panels.port")
  [ -n "$pty" ] || { fail "the panel named no port"; return 1; }
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com5"
  log "COM5 -> $pty (panel $panels)"
}

power() { kill -"$1" "$panel_pid"; }  # USR1 switches the panel on, USR2 off
line_state() { printf '%s' "$1" | dd of="$state" bs=1 count=1 conv=notrunc status=none; }

start_calvera() {
  start calvera.exe ${CALVERA_LINE_WINEDEBUG:+"WINEDEBUG=$CALVERA_LINE_WINEDEBUG"} "LD_PRELOAD=$rig_dir/\$LIB/libcalvera_line_rig.so" "CALVERA_LINE_STATE=$state"
  calvera_pid=$last_pid
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return 1; }
  drv select main 1004 COM5
}

prompt_off='Please turn off the Target.'
prompt_on=$'Please connect the PC to the target using the exclusive serial transmission cable.\nIf the target is not QRV5170K, please set No.3 of the DIP switch beside the CF-Card slot to ON before turning on the target.'

# Waits until a prompt shows TEXT (the next prompt may follow the last one at once).
expect_prompt() {  # what text
  local shown=""
  for _ in $(seq 1 60); do
    shown=$(drv text prompt 1009 2>/dev/null)
    [ "$shown" == "$2" ] && break
    sleep 0.2
  done
  check_eq "$1" "$2" "$shown"
}

# The panel ended its recovery with a reset after a complete download, and its flash holds both
# image files byte for byte.
expect_flash() {  # panel number
  wait_exit "$panel_pid" 10 || fail "panel $1 did not end after the reset"
  check_contains "panel $1 reset after a complete download" "$(cat "$run_dir/panel$1.log")" \
    "recovery ended: reset after complete download"
  if cmp -s "$run_dir/flash$1/oscore.bin" "$run_dir/SYSTEM/core.bin" &&
     cmp -s "$run_dir/flash$1/iloader.bin" "$run_dir/SYSTEM/il.bin"; then
    log "ok: the panel's flash holds both images byte for byte"
  else
    fail "the panel's flash differs from the image files"
  fi
}

expect_log_in_order() {  # text line...
  local rest=$1 ok=1
  shift
  for line in "$@"; do
    case "$rest" in *"$line"*) rest=${rest#*"$line"} ;; *) ok=0; fail "log line missing or out of order: $line" ;; esac
  done
  [ $ok = 1 ] && log "ok: log lines in order"
}

# Start, both prompts closed by the line, the run to its end.
run_whole() {  # [shot name prefix]
  drv click main 1
  expect_prompt "power-off prompt" "$prompt_off"
  [ -n "${1:-}" ] && shot "$1-power-off-prompt"
  check_eq "controls disabled during the run" "0000" "$(controls_state)"
  power USR2
  expect_prompt "connect prompt once CTS dropped" "$prompt_on"
  power USR1
}

expect_completed() {
  local text
  text=$(drv wait-text main 1002 "Transfer completed." 120000)
  expect_log_in_order "$text" "Connecting..." "Speed changed to 115200bps." "Connecting..." \
    "Sending Data No. 0" "QRV is reset." "Transfer completed."
  check_eq "prompt gone" "0" "$(drv count prompt)"
  expect_no_msgbox
  check_eq "controls enabled after the run" "1111" "$(controls_state)"
}

close_after_success() {
  drv click main 2
  expect_msgbox "$msg_203"
  drv gone main 10000 || fail "dialog did not close"
  wait_exit "$calvera_pid" 10 || fail "program did not end"
}

# 1. A whole recovery; screenshots mid-transfer and after the run.
scenario_whole() {
  prepare calvera.exe
  start_panel --fault delay:150 || return
  start_calvera || return
  run_whole line
  local text
  text=$(drv wait-text main 1002 "Sending Data No. 0" 60000)
  power STOP  # holds the panel between two answers while the picture is taken
  shot line-mid-transfer
  case "$text" in *"Transfer completed."*) fail "the run was over before the mid-transfer picture" ;; esac
  power CONT
  expect_completed
  shot line-after-success
  echo "$(drv text main 1002)" >"$run_dir/log.txt"
  expect_flash 1
  close_after_success
}

# 2. CTS already off at Start: no power-off prompt.
scenario_cts_off() {
  prepare calvera.exe
  start_panel --off || return
  start_calvera || return
  drv click main 1
  expect_prompt "the first prompt is the connect prompt" "$prompt_on"
  power USR1
  expect_completed
  expect_flash 1
  close_after_success
}

# 3. Cancel at the connect prompt: nothing goes to the panel.
scenario_cancel_connect() {
  prepare calvera.exe
  start_panel || return
  start_calvera || return
  drv click main 1
  expect_prompt "power-off prompt" "$prompt_off"
  power USR2
  expect_prompt "connect prompt" "$prompt_on"
  drv click prompt 2
  drv gone prompt 5000 || fail "prompt stayed after Cancel"
  check_contains "cancel line" "$(drv wait-text main 1002 "Transfer canceled." 10000)" "Transfer canceled."
  expect_no_msgbox
  check_eq "controls enabled after the run" "1111" "$(controls_state)"
  power TERM
  wait_exit "$panel_pid" 10 || fail "panel did not end"
  check_contains "nothing sent to the panel" "$(cat "$panel_log")" "bytes received in all: 0"
  drv click main 2
  expect_no_msgbox_then_gone
}

# 4. The adapter pulled out while a prompt is up: the prompt closes by itself.
scenario_adapter_pulled() {
  prepare calvera.exe
  start_panel || return
  start_calvera || return
  drv click main 1
  expect_prompt "power-off prompt" "$prompt_off"
  line_state x
  drv gone prompt 10000 || fail "prompt stayed after the adapter was pulled"
  check_contains "cancel line" "$(drv wait-text main 1002 "Transfer canceled." 10000)" "Transfer canceled."
  expect_no_msgbox
  check_eq "controls enabled after the run" "1111" "$(controls_state)"
  drv click main 2
  expect_no_msgbox_then_gone
}

# 5. The line is lost in the middle of a bank: -2 (message 1001) at once, no reset; a second Start
# once the panel is back recovers it.
scenario_line_lost() {
  prepare calvera.exe
  start_panel --drop-line-in-bank 1 || return
  start_calvera || return
  run_whole
  local began=$SECONDS
  wait_exit "$panel_pid" 60 || fail "the panel did not drop its line"
  check_contains "line dropped in bank 1" "$(cat "$panel_log")" "recovery ended: line dropped in bank 1"
  expect_msgbox "$msg_1001"
  log "the run failed $((SECONDS - began)) s after the line was lost"
  local text
  text=$(drv text main 1002)
  check_contains "the run reached bank 1" "$text" "Sending Data No. 1"
  check_contains "log ends in failure" "$text" "Transfer failed."
  case "$text" in *"QRV is reset."*) fail "the target was reset after a lost line" ;; *) log "ok: no reset" ;; esac
  sleep 0.3
  check_eq "controls back" "1111" "$(controls_state)"

  start_panel || return
  run_whole
  expect_completed
  expect_flash 2
  close_after_success
}

# 6. The trace viewer receives the run's records from start to end.
scenario_trace_viewer() {
  prepare calvera.exe
  cp "$program_dir/calvera-trace.exe" "$run_dir/"
  start calvera-trace.exe
  local viewer_ok=0
  for _ in $(seq 1 100); do
    timeout 60 "$WINE" "$run_dir/calvera-trace.exe" --status >/dev/null 2>&1 && { viewer_ok=1; break; }
    sleep 0.2
  done
  [ $viewer_ok = 1 ] || { fail "the viewer did not come up"; return; }
  start_panel || return
  start_calvera || return
  run_whole
  expect_completed
  local trace_file="$run_dir/trace.txt"
  for _ in $(seq 1 50); do
    timeout 60 "$WINE" "$run_dir/calvera-trace.exe" --save "$(winepath_of "$trace_file")" >/dev/null 2>&1
    grep -q 'WinTransMain end' "$trace_file" 2>/dev/null && break
    sleep 0.2
  done
  local records
  records=$(tr -d '\r' <"$trace_file" | cut -f2- | sed 's/^_QTRACE_ID_40000://')
  check_eq "first record" "[CWinTransMainProc] WinTransMain start" "$(echo "$records" | head -1)"
  check_eq "last record" "[CWinTransMainProc] WinTransMain end" "$(echo "$records" | tail -1)"
  check_contains "bank frames traced" "$records" "[SendFileDownloadBank] Cmd["
  check_contains "reset traced" "$records" "[GoReset] Rsp["
  log "$(echo "$records" | wc -l) records"
  expect_flash 1
  close_after_success
}

"scenario_$scenario"
finish_run
