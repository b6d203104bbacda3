# Sourced by the Wine test scripts that drive windows (ui_wine_test.sh, tests/line/line_wine_test.sh,
# tests/delivery/*_wine_test.sh): with scripts/wine-test-lib.sh (sourced from here), their one
# prologue: checks, the driver, starting programs and ending them, screenshots, the message texts.
# The caller reads its arguments (wine_test_args), sets scenario and calls wine_test_setup; after
# new_run_dir the helpers write into its run folder, and finish_run ends the script.

# shellcheck disable=SC1091
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/wine-test-lib.sh"

# A fresh run folder OUT_DIR/SCENARIO; no programs started, no failures.
new_run_dir() {
  run_dir="$out_dir/$scenario"
  shots="$out_dir/screenshots"
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
  started_pids=()
  failures=0
}

# Ends every program `start` started (the scripts' EXIT trap, or part of it), and waits until they
# have ended: a program still closing would meet the next run (a trace viewer still there is the
# next run's "first viewer", which then leaves, and answers its --status with this run's records).
stop_started() {
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# The script's last words: how many checks failed (exit 1) or that it passed.
finish_run() {
  if [ "$failures" -ne 0 ]; then
    echo "[$scenario] $failures check(s) failed"
    exit 1
  fi
  echo "[$scenario] passed"
}

log() { echo "[$scenario] $*"; }
fail() { echo "[$scenario] FAIL: $*"; failures=$((failures + 1)); }
check_eq() {  # what expected actual
  if [ "$2" == "$3" ]; then log "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi
}
check_contains() {  # what haystack needle
  case "$2" in *"$3"*) log "ok: $1" ;; *) fail "$1: [$3] not in [$2]" ;; esac
}

drv() { timeout 60 "$WINE" "$driver_exe" "$@" 2>>"$run_dir/driver.err" | tr -d '\r'; }

# Copies the program and the library into the run folder; SYSTEM with images unless told "none".
prepare() {  # program [none|dir|pattern]
  cp "$program_dir/$1" "$program_dir/Lorvex.dll" "$run_dir/"
  case "${2:-*}" in
    none) ;;
    dir) mkdir -p "$run_dir/SYSTEM/targets.txt" ;;  # a folder where the table should be
    *) drv make-images "$(winepath_of "$run_dir")" "${2:-*}" ;;
  esac
}

winepath_of() { echo "Z:$(echo "$1" | sed 's#/#\\#g')"; }

start() {  # program [env assignments...]
  local program=$1
  shift
  (cd "$run_dir" && exec env "$@" timeout 240 "$WINE" "$program" >>"$run_dir/$program.out" 2>&1) &
  started_pids+=($!)
  last_pid=$!
}

wait_exit() {  # pid seconds -> 0 when it ended in time
  local pid=$1 limit=$2
  for _ in $(seq 1 $((limit * 10))); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

shot() { mkdir -p "$shots" && timeout 30 import -window root "$shots/$1.png" 2>/dev/null && log "screenshot $shots/$1.png"; }

# Message texts (string table).
msg_1001=$'Transfer failed.\r\nAfter confirming the cable, communication settings, and the DIP switch, transfer the data again.'
msg_1003='Transmission with this Target cannot be performed.'
msg_1005='Transfer source file not found or broken.'
msg_203='If the target is not QRV5170K, please turn No.3 of the DIP switch beside the CF-Card slot back to its OFF position.'

expect_msgbox() {  # expected text
  if [ -z "$(drv wait msgbox 20000)" ]; then fail "no message box"; return; fi
  check_eq "message box text" "$(printf '%s' "$1" | tr -d '\r')" "$(drv text msgbox msg)"
  drv click msgbox 1
  drv gone msgbox 5000 || fail "message box stayed"
}

expect_no_msgbox() {
  sleep 1
  check_eq "no message box" "0" "$(drv count msgbox)"
}

controls_state() { echo "$(drv enabled main 1)$(drv enabled main 2)$(drv enabled main 1004)$(drv enabled main 1005)"; }

expect_no_msgbox_then_gone() {
  drv gone main 10000 || fail "dialog did not close (or a message box held it)"
  check_eq "no message box at close" "0" "$(drv count msgbox)"
  wait_exit "$last_pid" 10 || fail "program did not end"
}
