#!/usr/bin/env bash
# The bash completion of the host tools, through its functions as bash calls them on Tab.
#   completion_test.sh COMPLETION_SCRIPT CALVERA_CLI
# A table of cases: the command line typed so far (the last word is the one being completed) and
# the candidates expected, sorted. Ports come from a stand-in calvera-cli whose --list-ports is
# known, then once from the real program (what its --list-ports lists is what --port offers).
# Exit status: 0 every case gives its candidates; 1 otherwise.
set -u
script=$(realpath "$1")
real_cli=$(realpath "$2")
scratch=$(mktemp -d /tmp/calvera-completion-$$-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=/dev/null
source "$script" || { echo "FAIL: $script does not load"; exit 1; }

# A stand-in calvera-cli: two ports, one with a description (only the first column counts).
mkdir -p "$scratch/bin" "$scratch/work/images/SYSTEM" "$scratch/work/logs"
cat >"$scratch/bin/calvera-cli" <<'SH'
#!/bin/sh
[ "$1" = --list-ports ] && printf '/dev/ttyS0\n/dev/ttyUSB0     0403:6001 FTDI FT232R\n'
SH
chmod +x "$scratch/bin/calvera-cli"
touch "$scratch/work/run.trace" "$scratch/work/images/SYSTEM/oscore.bin"
cd "$scratch/work" || exit 1
PATH=$scratch/bin:$PATH

failures=0
# complete_line FUNCTION WORD...: COMPREPLY for the words, the last being completed.
complete_line() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMPREPLY=()
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]:-}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

check() {
  local expected=$1
  shift
  local got
  got=$(complete_line "$@")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: ${*:2} -> [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

# The speeds --speed offers are the program's (its --help, written from the table of link speeds).
speeds=$("$real_cli" --help | sed -n 's/^ *--speed BPS .*: \(.*\)$/\1/p' | sed 's/ (default)//; s/,//g; s/ or / /' |
  tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
if [ -z "$speeds" ]; then
  echo "FAIL: calvera-cli --help lists no speeds (its --speed line changed?)"
  failures=$((failures + 1))
fi

# The options the completion offers calvera-cli are those of its --help (written from its option
# table), and an option's fixed words are those its refusal names ("--coder takes standard or
# optimal", from the same table).
help_options=$("$real_cli" --help | sed -n 's/^  \(--[a-z][a-z-]*\).*/\1/p' | sort -u | tr '\n' ' ' | sed 's/ $//')
offered=$(complete_line _calvera_cli calvera-cli --)
if [ "$offered" != "$help_options" ]; then
  echo "FAIL: the completion offers [$offered]; calvera-cli --help names [$help_options]"
  failures=$((failures + 1))
fi
for option in --coder --power-prompts; do
  words=$("$real_cli" --port p "$option" no-such-word 2>&1 | sed -n "s/.*$option takes \(.*\)/\1/p" | head -1 |
    sed 's/,//g; s/ or / /' | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
  check "$words" _calvera_cli calvera-cli "$option" ""
  [ -n "$words" ] || { echo "FAIL: calvera-cli names no words for $option"; failures=$((failures + 1)); }
done

# expected | function | words
check "$speeds" _calvera_cli calvera-cli --speed ""
check "115200" _calvera_cli calvera-cli --speed 11
check "optimal standard" _calvera_cli calvera-cli --coder ""
check "cts enter none" _calvera_cli calvera-cli --power-prompts ""
check "enter" _calvera_cli calvera-cli --power-prompts e
check "/dev/ttyS0 /dev/ttyUSB0" _calvera_cli calvera-cli --port ""
check "/dev/ttyUSB0" _calvera_cli calvera-cli --port /dev/ttyU
check "/dev/ttyUSB0" _calvera_cli calvera-cli --port = /dev/ttyU
check "/dev/ptmx" _calvera_cli calvera-cli --port /dev/ptm
check "images logs" _calvera_cli calvera-cli --folder ""
check "images" _calvera_cli calvera-cli --folder im
check "run.trace" _calvera_cli calvera-cli --trace ru
check "--check --coder" _calvera_cli calvera-cli --c
check "--port --power-prompts --progress" _calvera_cli calvera-cli --port /dev/ttyS0 --p
check "json" _calvera_cli calvera-cli --progress ""
check "--records" _calvera_decode calvera-decode --rec
check "--identify" _calvera_cli calvera-cli --port /dev/ttyS0 --id
check "--list-ports" _calvera_cli calvera-cli --l
check "/dev/ttyS0 /dev/ttyUSB0" _calvera_panel calvera-panel --port ""
check "images logs" _calvera_panel calvera-panel --dump ""
check "delay" _calvera_panel calvera-panel --fault de
check "--drop-line-in-bank --dump" _calvera_panel calvera-panel --d
check "compress" _calvera_image calvera-image co
check "iloader oscore" _calvera_image calvera-image pack --kind ""
check "--optimal" _calvera_image calvera-image compress --
check "--entry-offset --flags --kind --load-address --reserved" _calvera_image calvera-image pack --kind oscore --load-address 0 -
check "images" _calvera_image calvera-image verify im
check "--explain" _calvera_decode calvera-decode --e
check "run.trace" _calvera_decode calvera-decode --explain r

# Every program has its completion registered under its name.
for program in calvera-cli calvera-panel calvera-image calvera-decode; do
  complete -p "$program" >/dev/null 2>&1 || { echo "FAIL: no completion for $program"; failures=$((failures + 1)); }
done

# The real program: --port offers what its --list-ports lists.
expected=$("$real_cli" --list-ports | awk '{ print $1 }' | sort | tr '\n' ' ' | sed 's/ $//')
if [ -n "$expected" ]; then
  check "$expected" _calvera_cli "$real_cli" --port ""
else
  echo "note: this machine lists no serial ports; --port offered the files of /dev"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "completion: all cases give their candidates"
