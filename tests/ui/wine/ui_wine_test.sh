#!/usr/bin/env bash
# Drives calvera.exe / calvera-sim.exe under Wine with calvera-driver and checks what a person
# would see. One scenario per call:
#   ui_wine_test.sh SCENARIO PROGRAM_DIR DRIVER OUT_DIR
# PROGRAM_DIR holds calvera.exe, calvera-sim.exe and Lorvex.dll; every scenario runs in a folder
# of its own below OUT_DIR, where the screenshots (PNG) are left for a person to look at.
# The Wine prefix and display come from scripts/wine-env.sh (sourced by the caller, or here when
# the caller has not). CALVERA_WINE names the loader (default: wine).
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
source "$here/ui_wine_lib.sh"
wine_test_args scenario:word program_dir:dir driver_exe:file out_dir:out -- "$@"
wine_test_setup "$(cd "$program_dir/../.." && pwd)"

# Skipped (77) where Wine cannot start this tree's programs, rather than reported as broken; any
# other trouble starting the driver fails the test.
wine_require_driver "[$scenario]" "$driver_exe"
new_run_dir

cleanup() {
  stop_started
  [ -n "${pty_pid:-}" ] && { touch "$run_dir/pty.stop"; wait "$pty_pid" 2>/dev/null || true; }
  rm -f "$WINEPREFIX/dosdevices/com5"
}
trap cleanup EXIT

scenario_main_dialog() {
  prepare calvera-sim.exe
  start calvera-sim.exe
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return; }
  check_eq "port box" "$(printf 'COM%d\n' 1 2 3 4 5 6 7 8 9)"$'\n'"selected=0" "$(drv combo main 1004)"
  check_eq "speed box" $'115200\n38400\n9600\nselected=0' "$(drv combo main 1005)"
  check_eq "version label hidden" "0" "$(drv visible main 1012)"
  check_contains "version label text" "$(drv text main 1012)" "Build Ver : 0"
  check_eq "controls enabled" "1111" "$(controls_state)"

  drv syscmd main 16
  if [ -n "$(drv wait about 10000)" ]; then
    check_eq "About version" "Calvera V2.71.000" "$(drv text about 1003)"
    shot about-box
    drv click about 1
    drv gone about 5000 || fail "About box did not close"
  else
    fail "About box did not appear"
  fi

  drv key main 27
  sleep 1
  check_eq "Escape leaves the dialog open" "1" "$(drv count main)"
  drv key main 66
  sleep 0.3
  check_eq "B moves the focus to the speed box" "1005" "$(drv focus main)"
  drv key main 80
  sleep 0.3
  check_eq "P moves the focus to the port box" "1004" "$(drv focus main)"

  read -r l t r b <<<"$(drv rect main)"
  drv size main 120 100
  sleep 0.5
  check_eq "cannot shrink below the created size" "$l $t $r $b" "$(drv rect main)"

  read -r lx ly lr lb <<<"$(drv rect main 1002)"
  read -r sx sy sr sb <<<"$(drv rect main 1)"
  read -r cx cy cr cb <<<"$(drv rect main 2)"
  read -r px py pr pb <<<"$(drv rect main 1004)"
  drv size main $((r - l + 100)) $((b - t + 80))
  sleep 0.5
  check_eq "log box stretches" "$lx $ly $((lr + 100)) $((lb + 80))" "$(drv rect main 1002)"
  check_eq "Start follows the bottom" "$sx $((sy + 80)) $sr $((sb + 80))" "$(drv rect main 1)"
  check_eq "Close follows the bottom" "$cx $((cy + 80)) $cr $((cb + 80))" "$(drv rect main 2)"
  check_eq "port box stays" "$px $py $pr $pb" "$(drv rect main 1004)"
  shot main-dialog-grown

  drv key main 67  # C: the accelerator of Close (also shows that injected keys reach the dialog)
  drv gone main 10000 || fail "key C did not close the dialog"
  wait_exit "$last_pid" 10 || fail "program did not end"
}

scenario_sim_success() {
  prepare calvera-sim.exe
  start calvera-sim.exe CALVERA_SIM_DELAY_MS=3000
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return; }
  drv click main 1
  if [ -n "$(drv wait prompt 20000)" ]; then
    shot power-off-prompt
    check_eq "power-off prompt" "Please turn off the Target." "$(drv text prompt 1009)"
    check_eq "controls disabled during the run" "0000" "$(controls_state)"
    # Nothing closes the dialog or starts a second run during a transfer: the close request, the
    # system menu's Close, and the keys C, S, Escape, Enter.
    drv close main
    drv syscmd main 0xF060
    for vk in 67 83 27 13; do drv key main $vk; done
  else
    fail "no power-off prompt"
  fi
  local text
  text=$(drv wait-text main 1002 "Transfer completed." 120000)
  check_contains "run completed" "$text" "Transfer completed."
  # The log's lines, in order.
  local expected=("Connecting..." "Speed changed to 115200bps." "Connecting..." "QRV is reset." "Transfer completed.")
  local rest=$text ok=1
  for line in "${expected[@]}"; do
    case "$rest" in *"$line"*) rest=${rest#*"$line"} ;; *) ok=0; fail "log line missing or out of order: $line" ;; esac
  done
  [ $ok = 1 ] && log "ok: log lines in order"
  expect_no_msgbox
  sleep 0.5
  check_eq "controls enabled after the run" "1111" "$(controls_state)"
  check_eq "the dialog survived the close requests" "1" "$(drv count main)"
  shot main-dialog-after-success
  echo "$text" >"$run_dir/log.txt"

  drv click main 2
  expect_msgbox "$msg_203"
  drv gone main 10000 || fail "dialog did not close"
  wait_exit "$last_pid" 10 || fail "program did not end"
}

scenario_sim_refused() {
  prepare calvera-sim.exe
  start calvera-sim.exe CALVERA_SIM_ID=QRV50003 CALVERA_SIM_DELAY_MS=200
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return; }
  drv click main 1
  expect_msgbox "$msg_1003"
  check_contains "log ends in failure" "$(drv text main 1002)" "Transfer failed."
  sleep 0.5
  check_eq "controls enabled after the run" "1111" "$(controls_state)"
  drv click main 2
  expect_no_msgbox_then_gone
}

scenario_sim_cancel() {
  prepare calvera-sim.exe
  start calvera-sim.exe CALVERA_SIM_DELAY_MS=600000
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return; }
  # Round 1: S starts, the Cancel button cancels; round 2: Start, Escape at the prompt cancels.
  for how in button escape; do
    if [ $how = button ]; then drv key main 83; else drv click main 1; fi
    [ -n "$(drv wait prompt 20000)" ] || { fail "no prompt ($how)"; return; }
    if [ $how = button ]; then drv click prompt 2; else drv key prompt 27; fi
    drv gone prompt 5000 || fail "prompt stayed after cancel ($how)"
    check_contains "cancel line ($how)" "$(drv wait-text main 1002 "Transfer canceled." 10000)" "Transfer canceled."
    expect_no_msgbox
    check_eq "controls enabled after the run ($how)" "1111" "$(controls_state)"
  done
  drv click main 2
  expect_no_msgbox_then_gone
}

# The panel's power changes as each prompt is asked for, before its window exists: the change is
# there when the line watch first looks, and the prompt still ends with "go on".
scenario_sim_instant_power() {
  prepare calvera-sim.exe
  start calvera-sim.exe CALVERA_SIM_DELAY_MS=-1
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return; }
  drv click main 1
  check_contains "run completed" "$(drv wait-text main 1002 "Transfer completed." 120000)" "Transfer completed."
  expect_no_msgbox
  drv click main 2
  expect_msgbox "$msg_203"
  drv gone main 10000 || fail "dialog did not close"
}

# The modem status stops answering while the power-off prompt is up: the prompt closes by itself
# and the run ends as cancelled, without a message box.
scenario_sim_lines_lost() {
  prepare calvera-sim.exe
  start calvera-sim.exe CALVERA_SIM_LOSE_LINES=1
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return; }
  drv click main 1
  check_contains "cancel line" "$(drv wait-text main 1002 "Transfer canceled." 20000)" "Transfer canceled."
  check_eq "prompt closed by itself" "0" "$(drv count prompt)"
  expect_no_msgbox
  check_eq "controls enabled after the run" "1111" "$(controls_state)"
  drv click main 2
  expect_no_msgbox_then_gone
}

# A core file missing from SYSTEM: the run names it and ends with message 1005 before the initial
# loader goes out; the panel's own log shows the greeting, the speed change, MID and the reset only.
scenario_sim_missing_core() {
  prepare calvera-sim.exe
  rm -f "$run_dir/SYSTEM/core.bin"
  start calvera-sim.exe CALVERA_SIM_DELAY_MS=200 CALVERA_SIM_PANEL_LOG=panel.log
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return; }
  drv click main 1
  expect_msgbox "$msg_1005"
  local text
  text=$(drv text main 1002)
  check_contains "log names the missing core" "$text" "Transfer source file not found ["
  check_contains "the name is the core's" "$text" "core.bin]."
  check_contains "log ends in failure" "$text" "Transfer failed."
  case "$text" in
    *"Transferring program."*) fail "the initial loader was sent" ;;
    *) log "ok: no 'Transferring program.' line" ;;
  esac
  local commands
  commands=$(grep -oE '^(HSK|COM|MID|PDL|PGO|OTN|OPD|OPK|RST)\b' "$run_dir/panel.log" | tr '\n' ' ')
  check_eq "commands the panel received" "HSK COM MID RST " "$commands"
  sleep 0.5
  check_eq "controls enabled after the run" "1111" "$(controls_state)"
  shot main-dialog-missing-core
  drv click main 2
  expect_no_msgbox_then_gone
}

# An image file changed on disk while its banks go out (a copy finishing late, a sync client):
# the run stops before the changed bank, names the file, and the panel never receives it.
scenario_sim_core_changed() {
  command -v python3 >/dev/null || { echo "[$scenario] skipped: python3 is needed to write the images"; exit 77; }
  prepare calvera-sim.exe
  # A core of three full banks that do not compress (about 6 s each on the paced line at
  # 115200 bit/s), so that bank 2 is changed while bank 1 is on the line.
  python3 - "$run_dir/SYSTEM/core.bin" <<'PY'
import random, struct, sys, zlib
crc = lambda data: zlib.crc32(data, 0xFFFFFFFF)  # the image CRC: register 0, inverted at the end
body = random.Random(20).randbytes(3 * 65536)
rest = struct.pack("<IIIII", 32 + len(body), 0x8C000000, 0x40, 1, 0)
open(sys.argv[1], "wb").write(struct.pack("<III", 0x5A5A5A5A, crc(rest), crc(body)) + rest + body)
PY
  start calvera-sim.exe CALVERA_SIM_DELAY_MS=200 CALVERA_SIM_PANEL_LOG=panel.log
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return; }
  drv click main 1
  local text
  text=$(drv wait-text main 1002 "Sending Data No. 1" 120000)
  check_contains "bank 1 on the line" "$text" "Sending Data No. 1"
  python3 - "$run_dir/SYSTEM/core.bin" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(2 * 65536 + 100)
    b = f.read(1)
    f.seek(2 * 65536 + 100)
    f.write(bytes([b[0] ^ 0x5A]))
PY
  expect_msgbox "$msg_1005"
  text=$(drv text main 1002)
  check_contains "log names the changed core" "$text" "Transfer source file changed during the transfer ["
  check_contains "the name is the core's" "$text" "core.bin]."
  check_contains "log ends in failure" "$text" "Transfer failed."
  case "$text" in
    *"Sending Data No. 2"*) fail "bank 2 was sent" ;;
    *) log "ok: no 'Sending Data No. 2' line" ;;
  esac
  check_eq "banks the panel received" "2" "$(grep -cE '^OP[DK] ' "$run_dir/panel.log")"
  check_eq "the run ended with a reset" "1" "$(grep -cE '^RST' "$run_dir/panel.log")"
  sleep 0.5
  check_eq "controls enabled after the run" "1111" "$(controls_state)"
  shot main-dialog-core-changed
  drv click main 2
  expect_no_msgbox_then_gone
}

scenario_missing_targets() {
  for variant in none dir; do
    rm -rf "${run_dir:?}"/*
    prepare calvera.exe "$variant"
    start calvera.exe
    log "variant $variant"
    expect_msgbox "$msg_1005"
    wait_exit "$last_pid" 15 || fail "program did not end after message 1005 ($variant)"
    check_eq "no dialog left ($variant)" "0" "$(drv count main)"
  done
}

scenario_second_instance() {
  prepare calvera-sim.exe
  start calvera-sim.exe
  local first=$last_pid
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return; }
  drv minimize main
  sleep 0.5
  check_eq "first copy minimised" "1" "$(drv iconic main)"
  start calvera-sim.exe
  wait_exit "$last_pid" 20 || fail "second copy did not end"
  check_eq "still one dialog" "1" "$(drv count main)"
  check_eq "first copy restored" "0" "$(drv iconic main)"
  check_eq "first copy in front" "1" "$(drv foreground main)"
  kill -0 "$first" 2>/dev/null || fail "first copy ended"
  drv click main 2
  drv gone main 10000 || fail "dialog did not close"
}

scenario_pty_port() {
  prepare calvera.exe
  python3 "$here/pty_watch.py" "$run_dir/pty.path" "$run_dir/pty.states" "$run_dir/pty.stop" &
  pty_pid=$!
  for _ in $(seq 1 50); do [ -f "$run_dir/pty.path" ] && break; sleep 0.1; done
  local pty
  pty=$(cat "$run_dir/pty.path")
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com5"
  log "COM5 -> $pty"
  start calvera.exe
  [ -n "$(drv wait main 30000)" ] || { fail "main dialog did not appear"; return; }
  drv select main 1004 COM5
  for round in 1 2; do
    drv click main 1
    expect_msgbox "$msg_1001"
    check_contains "modem status line (round $round)" "$(drv text main 1002)" "Failed to get COM port state."
    sleep 0.3
    check_eq "controls back (round $round)" "1111" "$(controls_state)"
  done
  if grep -q '^9600 9600 1 8$' "$run_dir/pty.states"; then
    log "ok: port set to 9600 bps, 8 bits, RTS/CTS on the pty"
  else
    fail "9600 8N1 RTS/CTS never seen on the pty: $(tr '\n' ';' <"$run_dir/pty.states")"
  fi
  drv select main 1004 COM7
  drv click main 1
  expect_msgbox "$msg_1001"
  check_contains "open failure line" "$(drv text main 1002)" "Failed to open COM7 port."
  drv click main 2
  expect_no_msgbox_then_gone
}

"scenario_$scenario"
finish_run
