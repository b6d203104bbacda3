#!/usr/bin/env bash
# The bash completion of the host tools, through its functions as bash calls them on Tab.
#   completion_test.sh COMPLETION_SCRIPT PROGRAM...   (the built host tools)
# The completion asks each program for its option table (--option-words). First against the live
# tables: every option of each table (and of each calvera-image command) is offered, each value
# with its words offers exactly those words, DIR folders, FILE and OUT files, any other value
# nothing. Then a table of cases: the command line typed so far (the last word is the one being
# completed) and the candidates expected, sorted. Ports come from a stand-in calvera-cli whose
# --list-ports is known (it hands everything else to the real one), then once from the real
# program (what its --list-ports lists is what --port offers).
# Exit status: 0 every case gives its candidates; 1 otherwise.
set -u
script=$(realpath "$1")
shift
programs=()
real_cli=
for program in "$@"; do
  programs+=("$(realpath "$program")")
  [ "$(basename "$program")" = calvera-cli ] && real_cli=$(realpath "$program")
done
[ -n "$real_cli" ] || { echo "FAIL: calvera-cli is not among the programs"; exit 1; }
scratch=$(mktemp -d /tmp/calvera-completion-$$-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=/dev/null
source "$script" || { echo "FAIL: $script does not load"; exit 1; }

# The programs on PATH by their names; calvera-cli a stand-in with two ports, one with a
# description (only the first column counts).
mkdir -p "$scratch/bin" "$scratch/work/images/SYSTEM" "$scratch/work/logs"
for program in "${programs[@]}"; do ln -s "$program" "$scratch/bin/$(basename "$program")"; done
rm "$scratch/bin/calvera-cli"
cat >"$scratch/bin/calvera-cli" <<SH
#!/bin/sh
[ "\$1" = --list-ports ] && { printf '/dev/ttyS0\n/dev/ttyUSB0     0403:6001 FTDI FT232R\n'; exit 0; }
exec '$real_cli' "\$@"
SH
chmod +x "$scratch/bin/calvera-cli"
touch "$scratch/work/run.trace" "$scratch/work/images/SYSTEM/oscore.bin"
cd "$scratch/work" || exit 1
PATH=$scratch/bin:$PATH

failures=0
# complete_line PROGRAM WORD...: COMPREPLY from the function registered for PROGRAM (by its base
# name) for the words, the last being completed.
complete_line() {
  local function
  function=$(complete -p "${1##*/}" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  [ -n "$function" ] || { echo "(no completion for ${1##*/})"; return; }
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
    echo "FAIL: $* -> [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

# The live tables: each program's (after calvera-image's commands, each command's).
sorted() { tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'; }
check_table() {  # check_table PROGRAM [COMMAND]
  local table name value words expected
  table=$("$@" --option-words) || { echo "FAIL: $* --option-words failed"; failures=$((failures + 1)); return; }
  # A program has options; a command may have none (calvera-image info).
  [ -n "$table" ] || [ $# -gt 1 ] || { echo "FAIL: $* --option-words prints nothing"; failures=$((failures + 1)); }
  check "$(awk '$1 ~ /^-/ { print $1 }' <<<"$table" | sorted)" "$@" -
  while read -r name value words; do
    case $name in -*) ;; *) continue ;; esac
    [ "$value" = - ] && continue
    if [ -n "$words" ]; then
      expected=$(sorted <<<"$words")
    else
      case $value in
        DEVICE) expected="/dev/ttyS0 /dev/ttyUSB0" ;;
        DIR) expected="images logs" ;;
        FILE | OUT) expected="images logs run.trace" ;;
        *) expected="" ;;
      esac
    fi
    check "$expected" "$@" "$name" ""
  done <<<"$table"
}
for program in "${programs[@]}"; do
  name=$(basename "$program")
  complete -p "$name" >/dev/null 2>&1 || { echo "FAIL: no completion for $name"; failures=$((failures + 1)); continue; }
  check_table "$name"
done
image_commands=$(calvera-image --option-words | awk '$1 !~ /^-/ && $1 != "help" { print $1 }')
[ -n "$image_commands" ] || { echo "FAIL: calvera-image --option-words names no command"; failures=$((failures + 1)); }
for command in $image_commands; do check_table calvera-image "$command"; done
check "$(calvera-image --option-words | awk '{ print $1 }' | sorted)" calvera-image ""

# expected | words
check "115200" calvera-cli --speed 11
check "optimal standard" calvera-cli --coder ""
check "cts enter none" calvera-cli --power-prompts ""
check "enter" calvera-cli --power-prompts e
check "/dev/ttyS0 /dev/ttyUSB0" calvera-cli --port ""
check "/dev/ttyUSB0" calvera-cli --port /dev/ttyU
check "/dev/ttyUSB0" calvera-cli --port = /dev/ttyU
check "/dev/ptmx" calvera-cli --port /dev/ptm
check "images logs" calvera-cli --folder ""
check "images" calvera-cli --folder im
check "run.trace" calvera-cli --trace ru
check "--check --coder" calvera-cli --c
check "--port --power-prompts --progress" calvera-cli --port /dev/ttyS0 --p
check "json" calvera-cli --progress ""
check "--records" calvera-decode --rec
check "--identify" calvera-cli --port /dev/ttyS0 --id
check "--list-ports" calvera-cli --l
check "/dev/ttyS0 /dev/ttyUSB0" calvera-panel --port ""
check "images logs" calvera-panel --dump ""
check "delay" calvera-panel --fault de
check "--drop-line-in-bank --dump" calvera-panel --d
check "compress" calvera-image co
check "iloader oscore" calvera-image pack --kind ""
check "--optimal" calvera-image compress --
check "--entry-offset --flags --kind --load-address --reserved" calvera-image pack --kind oscore --load-address 0 -
check "images" calvera-image verify im
check "--explain" calvera-decode --e
check "run.trace" calvera-decode --explain r

# The real program: --port offers what its --list-ports lists.
expected=$("$real_cli" --list-ports | awk '{ print $1 }' | sort | tr '\n' ' ' | sed 's/ $//')
if [ -n "$expected" ]; then
  check "$expected" "$real_cli" --port ""
else
  echo "note: this machine lists no serial ports; --port offered the files of /dev"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "completion: all cases give their candidates"
