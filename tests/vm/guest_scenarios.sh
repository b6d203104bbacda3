#!/bin/busybox sh
# The guest's init: loads the USB-serial drivers and runs calvera-cli's scenarios on /dev/ttyUSB0
# (ftdi_sio) and /dev/ttyS1 (8250). Talks to the host (tests/vm/vm_rig.py) on the console:
#   @@vm request WHAT ARG...   the host does WHAT and answers one line (read from the console)
#   @@vm said NAME TEXT        a line calvera-cli wrote in scenario NAME
#   @@vm result NAME pass|fail|skip DETAIL
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp && mount -t tmpfs tmp /tmp && chmod 1777 /tmp
exec </dev/console >/dev/console 2>&1
echo "@@vm hello $(uname -r)"

for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
  insmod /modules/$m.ko 2>/dev/null || insmod /modules/$m.ko.xz 2>/dev/null || echo "@@vm note insmod $m failed"
done

USB=/dev/ttyUSB0
UART=/dev/ttyS1
CLI=/bin/calvera-cli

request() { echo "@@vm request $*" >/dev/console; read -r answer </dev/console; echo "$answer" | tr -d '\r'; }
# uptime in hundredths of a second
now_cs() { read up rest </proc/uptime; echo "${up%.*}${up#*.}"; }
wait_for() {  # FILE-TEST PATH HUNDREDTHS
  n=0
  while ! test $1 "$2"; do n=$((n + 1)); [ $n -gt $3 ] && return 1; usleep 10000; done
  return 0
}
said() {  # NAME FILE...: calvera-cli's lines, for the host's table
  name=$1; shift
  cat "$@" 2>/dev/null | while IFS= read -r l; do echo "@@vm said $name $l"; done
}
result() { echo "@@vm result $*"; }

wait_for -e $USB 1000 || echo "@@vm note $USB did not appear"

# calvera-cli with a watchdog: LIMIT_S OUT ERR ARGS...; its exit status in $rc (137 when it had to
# be killed; where it was stuck goes to the console).
cli() {
  limit=$1 out=$2 err=$3; shift 3
  $CLI "$@" </dev/null >$out 2>$err &
  cpid=$!
  n=0
  while [ -d /proc/$cpid ] && [ "$(cut -d' ' -f3 /proc/$cpid/stat 2>/dev/null)" != Z ]; do
    n=$((n + 1))
    if [ $n -gt $((limit * 20)) ]; then
      echo "@@vm note stuck: $* in $(cat /proc/$cpid/wchan 2>/dev/null) $(cat /proc/$cpid/stack 2>/dev/null | head -3 | tr '\n' ' ')"
      kill -9 $cpid
      break
    fi
    usleep 50000
  done
  wait $cpid
  rc=$?
}

# One recovery: NAME PANEL DEVICE FOLDER SPEED [PROMPTS]; the exit status in $rc, the panel's flash
# compared on the host.
recover() {
  name=$1 panel=$2 dev=$3 folder=$4 speed=$5
  request fresh $panel >/dev/null
  t0=$(now_cs)
  cli 60 /tmp/$name.out /tmp/$name.err --port $dev --folder /img/$folder --power-prompts none --speed $speed \
    --trace /tmp/$name.trc
  t1=$(now_cs)
  flash=$(request flash $panel $folder)
  said $name /tmp/$name.err
  secs="$(((t1 - t0) / 100)).$(((t1 - t0) % 100 / 10))s"
  if [ $rc = 0 ] && [ "$flash" = same ]; then result $name pass "exit 0, flash $flash, $secs"
  else result $name fail "exit $rc, flash $flash, $secs"; fi
}

recover_usb_115200() { recover recover_usb_115200 usb $USB big 115200; }
recover_uart_115200() { recover recover_uart_115200 uart $UART big 115200; }
recover_uart_9600() { recover recover_uart_9600 uart $UART small 9600; }

# CTS off under the handshake: nothing can leave the UART. The ending names the line, and the
# greetings held in the output queue never reach the panel, not even when the port is closed.
cts_off_uart() {
  name=cts_off_uart
  request fresh uart >/dev/null
  request cts uart off >/dev/null
  t0=$(now_cs)
  cli 60 /tmp/$name.out /tmp/$name.err --port $UART --folder /img/big --power-prompts none --trace /tmp/$name.trc
  t1=$(now_cs)
  heard=$(request heard uart 1.0)
  request cts uart on >/dev/null
  said $name /tmp/$name.err
  calvera-decode --explain /tmp/$name.trc 2>&1 | tail -3 | while IFS= read -r l; do echo "@@vm said $name decode: $l"; done
  told=no
  grep -q "could not send" /tmp/$name.err && grep -q "CTS" /tmp/$name.err && told=yes
  if [ $rc = 2 ] && [ $told = yes ] && [ "$heard" = greetings=0 ]; then
    result $name pass "exit 2, line told, panel heard $heard, $(((t1 - t0) / 100))s"
  else
    result $name fail "exit $rc, line told $told, panel heard $heard"
  fi
}

# The CTS prompts: the panel switched off and on by the host while calvera-cli waits on CTS.
# NAME PANEL DEVICE; the exit status in $rc.
cts_prompts() {
  name=$1 panel=$2 dev=$3
  request fresh $panel >/dev/null
  $CLI --port $dev --folder /img/big --power-prompts cts --speed 115200 </dev/null >/tmp/$name.out 2>/tmp/$name.err &
  pid=$!
  n=0; until grep -q "turn off" /tmp/$name.out; do n=$((n + 1)); [ $n -gt 1500 ] && break; usleep 10000; done
  request power $panel off >/dev/null
  n=0; until grep -q "Please connect" /tmp/$name.out; do n=$((n + 1)); [ $n -gt 1500 ] && break; usleep 10000; done
  request power $panel on >/dev/null
  wait $pid
  rc=$?
  flash=$(request flash $panel big)
  said $name /tmp/$name.err
  if [ $rc = 0 ] && [ "$flash" = same ] && grep -q "Please connect" /tmp/$name.out; then
    result $name pass "both prompts closed on CTS, exit 0, flash $flash"
  else result $name fail "exit $rc, flash $flash, prompts: $(grep -c Please /tmp/$name.out)"; fi
}

# On the 8250's modem status.
cts_prompts_uart() { cts_prompts cts_prompts_uart uart $UART; }
# On the FT232: QEMU's model passes the host tty's CTS on to ftdi_sio.
cts_prompts_usb() { cts_prompts cts_prompts_usb usb $USB; }

# --list-ports on the real drivers.
list_ports() {
  name=list_ports
  $CLI --list-ports >/tmp/$name.out 2>&1
  $CLI --list-ports --json >/tmp/$name.json 2>&1
  said $name /tmp/$name.out /tmp/$name.json
  ok=yes; why=""
  grep -q "^/dev/ttyUSB0.*0403:6001" /tmp/$name.out || { ok=no; why="$why no-usb-identity"; }
  grep -q "^/dev/ttyS1.*16550A" /tmp/$name.out || { ok=no; why="$why no-uart-type"; }
  grep -q "ttyS2\|ttyS3" /tmp/$name.out && { ok=no; why="$why phantom-offered"; }
  grep -q '"ttyUSB0\|"/dev/ttyUSB0"' /tmp/$name.json || { ok=no; why="$why json"; }
  result $name $([ $ok = yes ] && echo pass || echo fail) "${why:-USB identity, UART type, no phantom ports}"
}

# A second process holds the adapter.
port_held_usb() {
  name=port_held_usb
  stty -F $USB clocal 2>/dev/null
  sleep 30 <>$USB &
  holder=$!
  usleep 200000
  cli 20 /tmp/$name.out /tmp/$name.err --port $USB --folder /img/big --power-prompts none
  kill $holder; wait $holder 2>/dev/null
  said $name /tmp/$name.err
  if [ $rc = 2 ] && grep -q "$holder" /tmp/$name.err && grep -q "sleep" /tmp/$name.err; then result $name pass "exit 2, holder named by pid and program"
  else result $name fail "exit $rc"; fi
}

# A user outside dialout.
not_in_dialout() {
  name=not_in_dialout
  chgrp 20 $USB; chmod 660 $USB
  su tech -c "$CLI --port $USB --folder /img/big --power-prompts none" </dev/null >/tmp/$name.out 2>/tmp/$name.err
  rc=$?
  said $name /tmp/$name.err
  if [ $rc = 2 ] && grep -q "members of the group dialout, and tech is not" /tmp/$name.err; then result $name pass "exit 2, group named"
  else result $name fail "exit $rc"; fi
}

# A bench of both ports in one run.
bench_usb_uart() {
  name=bench_usb_uart
  request fresh usb >/dev/null
  request fresh uart >/dev/null
  cli 60 /tmp/$name.out /tmp/$name.err --port $USB --port $UART --folder /img/big --power-prompts none --speed 115200
  f1=$(request flash usb big)
  f2=$(request flash uart big)
  said $name /tmp/$name.out /tmp/$name.err
  if [ $rc = 0 ] && [ "$f1" = same ] && [ "$f2" = same ]; then result $name pass "exit 0, both flashes same"
  else result $name fail "exit $rc, usb $f1, uart $f2"; fi
}

# The adapter pulled while bank 1 is under way (the panel holds its answer for 2.5 s).
adapter_pulled_usb() {
  name=adapter_pulled_usb
  request fresh usb >/dev/null
  $CLI --port $USB --folder /img/big --power-prompts none --speed 115200 --trace /tmp/$name.trc </dev/null >/tmp/$name.out 2>/tmp/$name.err &
  pid=$!
  n=0; until grep -q "Sending Data No. 1" /tmp/$name.out; do n=$((n + 1)); [ $n -gt 3000 ] && break; usleep 10000; done
  pulled=$(request pull)
  t0=$(now_cs)
  wait $pid
  rc=$?
  t1=$(now_cs)
  said $name /tmp/$name.err
  tail -3 /tmp/$name.trc | while IFS= read -r l; do echo "@@vm said $name trace: $l"; done
  took=$((t1 - t0))
  ok=yes; why=""
  [ "$pulled" = ok ] || { ok=no; why="$why pull:$pulled"; }
  [ $rc = 2 ] || { ok=no; why="$why exit:$rc"; }
  [ $took -le 200 ] || { ok=no; why="$why slow"; }
  grep -q "the adapter was removed" /tmp/$name.err || { ok=no; why="$why not-told-removed"; }
  grep -q "holds banks 0 to 0" /tmp/$name.err || { ok=no; why="$why banks"; }
  grep -q "did not acknowledge" /tmp/$name.err && { ok=no; why="$why blamed-target"; }
  result $name $([ $ok = yes ] && echo pass || echo fail) "exit $rc $((took / 100)).$((took % 100))s after the pull$why"
}

# Plugged back: --list-ports finds it again.
adapter_plugged_back() {
  name=adapter_plugged_back
  plugged=$(request plug)
  wait_for -e $USB 1000
  $CLI --list-ports >/tmp/$name.out 2>&1
  said $name /tmp/$name.out
  if [ "$plugged" = ok ] && grep -q "^/dev/ttyUSB0" /tmp/$name.out; then result $name pass "listed again"
  else result $name fail "plug $plugged"; fi
}

# The FT232's latency timer: calvera-cli asks for 1 ms for its run and puts the old value back;
# what the timer costs one stop-and-wait turn here: greetings (05 -> 03 0A) to the panel's boot
# monitor, timed with the timer at 16 ms and at 1 ms.
latency_usb() {
  name=latency_usb
  timer=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer
  [ -f $timer ] || { result $name skip "no latency_timer in sysfs"; return; }
  echo 16 >$timer
  request fresh usb >/dev/null
  $CLI --list-ports >/tmp/$name.list 2>&1
  $CLI --port $USB --folder /img/big --power-prompts none --speed 115200 </dev/null >/tmp/$name.out 2>/tmp/$name.err &
  pid=$!
  during=""
  while [ -d /proc/$pid ]; do
    v=$(cat $timer); [ "$v" = 1 ] && during=1
    usleep 20000
  done
  wait $pid
  rc=$?
  after=$(cat $timer)
  said $name /tmp/$name.list
  # One turn: a greeting and its two-byte answer, 40 times, at each timer value.
  request fresh usb >/dev/null
  stty -F $USB 9600 raw -echo clocal min 2 time 5 2>/dev/null
  turns=""
  for ms in 16 1; do
    echo $ms >$timer
    exec 3<>$USB
    t0=$(now_cs)
    i=0
    while [ $i -lt 40 ]; do printf '\005' >&3; dd bs=2 count=1 <&3 >/dev/null 2>&1; i=$((i + 1)); done
    t1=$(now_cs)
    exec 3<&-
    turns="$turns timer ${ms}ms: $(((t1 - t0) * 10 / 40)) ms/turn;"
  done
  echo 16 >$timer
  echo "@@vm said $name turns:$turns"
  if [ $rc = 0 ] && [ "$during" = 1 ] && [ "$after" = 16 ] && grep -q "latency timer 16 ms" /tmp/$name.list; then
    result $name pass "timer 1 ms during the run, 16 after; listed;$turns"
  else
    result $name fail "exit $rc, during '$during', after $after;$turns"
  fi
}

# Every scenario in this order, or those the kernel's command line names (vm_only=A,B).
for scenario in recover_usb_115200 recover_uart_115200 recover_uart_9600 cts_off_uart cts_prompts_uart cts_prompts_usb list_ports port_held_usb not_in_dialout bench_usb_uart latency_usb adapter_pulled_usb adapter_plugged_back; do
  case ",${vm_only:-$scenario}," in *",$scenario,"*) $scenario ;; esac
done

echo "@@vm done"
sync
poweroff -f
