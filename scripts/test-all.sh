#!/usr/bin/env bash
# Sets up, then builds and tests each tree in turn, host first: each tree's tests run right after
# its build, and the run stops at the first stage that fails, with the counts so far. Each tree is
# a preset of CMakePresets.json (host, asan, tsan, win32, win64, fuzz).
#
# A stage is one function (stage_NAME) and one line in the list at the end: a new stage is a new
# function and a new line there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/setup.sh

# A stage's heading, with the minutes and seconds since the script began (where CI's time goes).
heading() { printf '== %s  [%d:%02d]\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

# Each stage's counts, printed again at the end of the log (a file: the Wine stage runs in a subshell).
summary=$(mktemp)
counts=$(mktemp)
trap 'rm -f "$summary" "$counts"' EXIT

build_tree() {  # PRESET: configure (notices of what a tree cannot run still show) and build
  if ! { cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j"$jobs"; }; then
    echo "$1 build: FAILED (no test of this tree ran)" >>"$summary"
    return 1
  fi
}

# One run of ctest: CTEST-ARGUMENTS... One line per test (ctest's "Start" lines are left out), a
# failing test's output in full (the presets' output-on-failure); the counts go into the summary.
run_tests() {  # NAME CTEST-ARGUMENTS...
  local name=$1 rc total skipped
  shift
  ctest "$@" 2>&1 | sed -u -E '/^ +Start +[0-9]+: /d' | tee "$counts"
  rc=${PIPESTATUS[0]}
  total=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$counts" | tail -1)
  skipped=$(grep -c '(Skipped)$' "$counts" || true)
  echo "$name: ${total:-no tests ran (ctest ended with $rc)}, $skipped skipped" >>"$summary"
  return "$rc"
}

# ---- The stages, one function each ----

# The host tree goes first: its unit tests fail fastest, and the Windows trees' line scenarios
# (label line) run calvera.exe against its calvera-panel and modem-line rig (tests/line).
stage_host() {
  build_tree host && run_tests "host tests" --preset host -j"$jobs"
}

# The Debian package made from the host tree just tested (built with CALVERA_HARDENING): lintian,
# dpkg -i, --version, man -w, completion, dpkg -r.
stage_debian() {
  if bash scripts/check-deb.sh build/deb build/host; then
    echo "Debian package: built from build/host, installed and removed" >>"$summary"
  else
    echo "Debian package: FAILED" >>"$summary"
    return 1
  fi
}

# The host tools on real kernel serial drivers: one QEMU guest (TCG) with an FTDI FT232 and a
# 16550A, every scenario in one boot (tests/vm; about a minute). Debian's kernel package and
# busybox-static are downloaded once into the cache. Without QEMU the tests are reported as skipped.
stage_vm() {
  CALVERA_VM_CACHE=${CALVERA_VM_CACHE:-/var/cache/calvera-vm} run_tests "real serial drivers (vm)" --preset vm
}

stage_asan() {
  build_tree asan && run_tests "sanitizer tests" --preset asan -j"$jobs"
}

# calvera-cli's bench: its reader threads, several runs at once.
stage_tsan() {
  build_tree tsan && run_tests "thread sanitizer tests" --preset tsan -j"$jobs"
}

# The Windows-side tests run from the i686 tree where this machine can start 32-bit programs.
# Some kernels cannot (no IA-32 emulation; Wine's 32-bit loader fails with "Exec format error"):
# there the same sources are built for x86_64 and run under 64-bit Wine, and the i686 tree's tests
# that need no Wine (the shipped packages) run from the i686 tree.
stage_windows() {
  build_tree win32 || return 1
  local windows_tests=win32
  if ! { [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; }; then
    heading "note: this machine cannot start 32-bit programs; Windows tests run from an x86_64 build"
    build_tree win64 || return 1
    windows_tests=win64
  fi
  (
    source scripts/wine-env.sh "$root/build/$windows_tests"
    rc=0
    run_tests "Windows tests under Wine ($windows_tests)" --preset "$windows_tests" || rc=1
    wineserver -k || true
    exit $rc
  ) || return 1
  if [ "$windows_tests" != win32 ]; then
    run_tests "Windows tests without Wine (win32)" --preset win32-no-wine || return 1
  fi
}

# libFuzzer, clang, sanitizers; a fixed number of runs over each seed corpus.
stage_fuzz() {
  if ! { cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j"$jobs" >build/fuzz/build.log 2>&1; }; then
    echo "fuzz build failed (build/fuzz/build.log)"
    echo "fuzz build: FAILED (build/fuzz/build.log)" >>"$summary"
    return 1
  fi
  local fuzz_rc=0
  bash fuzz/run.sh build/fuzz | tee "$counts" || fuzz_rc=$?
  echo "fuzz targets: $(grep -c ': ok$' "$counts" || true) ok, $(grep -c ': FAILED' "$counts" || true) failed" >>"$summary"
  return "$fuzz_rc"
}

finish() {  # STATUS [FAILED-STAGE]
  echo "== counts"
  cat "$summary"
  if [ "$1" -eq 0 ]; then
    echo "result: passed in $((SECONDS / 60)) min $((SECONDS % 60)) s"
  else
    echo "result: FAILED at the stage \"$2\" in $((SECONDS / 60)) min $((SECONDS % 60)) s (later stages not run)"
  fi
  exit "$1"
}

# Runs the stages in order; the first that fails ends the run.
stages=(
  "host: build and tests|stage_host"
  "Debian package of the host tree|stage_debian"
  "real serial drivers in a QEMU guest (ftdi_sio, 8250; ctest -L vm)|stage_vm"
  "address and undefined-behaviour sanitizers: build and tests|stage_asan"
  "thread sanitizer (calvera-cli and the tests of its bench): build and tests|stage_tsan"
  "Windows (MinGW-w64 i686, the shipped programs): build and tests under Wine|stage_windows"
  "fuzz targets: build and runs|stage_fuzz"
)
for entry in "${stages[@]}"; do
  heading "${entry%%|*}"
  "${entry#*|}" || finish 1 "${entry%%|*}"
done
finish 0
