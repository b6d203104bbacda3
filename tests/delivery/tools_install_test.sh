#!/usr/bin/env bash
# The host tools as a user gets them: `cmake --install` into an empty prefix, then each installed
# program answers --version with the build's version and --help with its usage, options and exit
# statuses, and its manual page and bash completion are installed beside it.
#   tools_install_test.sh BUILD_DIR VERSION OUT_DIR TOOL...   (the host tools, CALVERA_HOST_TOOLS)
set -u
build_dir=${1:?build dir}
version=${2:?version}
prefix=${3:?output dir}/install
shift 3
[ $# -gt 0 ] || { echo "usage: tools_install_test.sh BUILD_DIR VERSION OUT_DIR TOOL..."; exit 1; }
rm -rf "$prefix"
failures=0
fail() { echo "[install] FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build_dir" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; fail "cmake --install"; }
for tool in "$@"; do
  program="$prefix/bin/$tool"
  if [ ! -x "$program" ]; then fail "$tool not installed"; continue; fi
  got=$("$program" --version 2>&1); rc=$?
  [ $rc = 0 ] && [ "$got" == "$tool $version" ] || fail "$tool --version: [$got] (exit $rc)"
  help=$("$program" --help 2>&1); rc=$?
  [ $rc = 0 ] || fail "$tool --help exit $rc"
  for part in "usage: $tool" "--help" "--version" "Exit status"; do
    case "$help" in *"$part"*) ;; *) fail "$tool --help lacks [$part]" ;; esac
  done
  page="$prefix/share/man/man1/$tool.1"
  grep -q '^\.TH "'"$tool"'" "1"' "$page" 2>/dev/null || fail "$tool: no manual page at $page"
  [ -e "$prefix/share/bash-completion/completions/$tool" ] || fail "$tool: no bash completion"
  echo "[install] $tool: $got"
done
# The install holds the listed tools and no other program.
installed=$(find "$prefix/bin" -mindepth 1 -printf '%f\n' 2>/dev/null | sort | tr '\n' ' ')
listed=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
[ "$installed" = "$listed" ] || fail "bin/ holds [$installed], the host tools are [$listed]"
[ "$failures" = 0 ] && echo "[install] passed" || { echo "[install] $failures check(s) failed"; exit 1; }
