# Sourced by the Wine test scripts (tests/*/wine/*.sh, tests/delivery/*.sh).
#   wine_test_setup BUILD_DIR   the Wine prefix and display of that build tree, unless the caller
#                               has them already; sets WINE (CALVERA_WINE, default: wine).
#   wine_skip_if_unstartable LABEL OUTPUT
#                               exits 77 (ctest: skipped) when OUTPUT, what starting a program
#                               printed, says that Wine cannot start it on this machine: a kernel
#                               without 32-bit support cannot start the 32-bit loader, and the
#                               64-bit one refuses a 32-bit program. The x86_64 tree runs the test.
#   wine_require_driver LABEL DRIVER
#                               runs calvera-driver once: exits 77 (skipped) where Wine cannot
#                               start it, 1 when it does not run for any other reason.
#   wine_test_args NAME:KIND... -- "$@"
#                               the script's arguments, in order, into the variables NAME: KIND
#                               is dir (an existing folder), file (an existing file), out (a
#                               folder made first: an output folder), each made absolute, or word
#                               (taken as given). A missing or unusable argument ends the script
#                               with its usage (exit 2).
#   absolute_dir DIR / absolute_file FILE / made_dir DIR
#                               the absolute path of an existing folder or file, or of a folder
#                               made first.
absolute_dir() { (cd "$1" && pwd); }
absolute_file() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
made_dir() { mkdir -p "$1" && (cd "$1" && pwd); }

wine_test_args() {
  local wanted=() want name value
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do wanted+=("$1"); shift; done
  shift
  for want in "${wanted[@]}"; do
    name=${want%%:*}
    value=${1:-}
    [ "$#" -gt 0 ] && shift
    case "$want" in
      *:dir) value=$([ -n "$value" ] && absolute_dir "$value" 2>/dev/null) ;;
      *:file) value=$([ -n "$value" ] && [ -f "$value" ] && absolute_file "$value") ;;
      *:out) value=$([ -n "$value" ] && made_dir "$value") ;;
    esac
    if [ -z "$value" ]; then
      echo "usage: $(basename "$0") ${wanted[*]%%:*} (no usable $name)" >&2
      exit 2
    fi
    printf -v "$name" '%s' "$value"
  done
}

wine_test_setup() {
  if [ -z "${WINEPREFIX:-}" ]; then
    # Its lasting processes (wineserver, Xvfb) must not hold ctest's output pipes.
    # shellcheck disable=SC1091
    source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh" "$1" </dev/null >/dev/null 2>&1
  fi
  WINE=${CALVERA_WINE:-wine}
}

wine_skip_if_unstartable() {
  case "$2" in
    *"Exec format error"* | *"Application could not be started"* | *"failed to map the shared user data"*)
      echo "$1 skipped: $WINE cannot start 32-bit programs on this machine: $2"
      exit 77 ;;
  esac
}

wine_require_driver() {
  local probe
  probe=$(timeout 60 "$WINE" "$2" count main 2>&1)
  if ! [[ "$probe" =~ ^[0-9]+ ]]; then
    wine_skip_if_unstartable "$1" "$probe"
    echo "$1 FAIL: the driver does not run: $probe"
    exit 1
  fi
}
