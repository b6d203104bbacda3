#!/usr/bin/env bash
# Sets up, builds the host tree, the sanitizer tree and the Windows tree, and runs every test.
# Each tree is a preset of CMakePresets.json (host, asan, tsan, win32, win64, fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/setup.sh

# A stage's heading, with the minutes and seconds since the script began (where CI's time goes).
stage() { printf '== %s  [%d:%02d]\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

build_tree() {  # PRESET: configure (notices of what a tree cannot run still show) and build
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$jobs"
}

# The host tree goes first: the Windows trees' line scenarios (label line) run calvera.exe against
# its calvera-panel and modem-line rig (tests/line).
stage "host build"
build_tree host

stage "sanitizer build (address, undefined)"
build_tree asan

stage "thread sanitizer build (calvera-cli and the tests of its bench)"
build_tree tsan

stage "Windows build (MinGW-w64 i686: the shipped programs)"
build_tree win32

# The Windows-side tests run from the i686 tree where this machine can start 32-bit programs.
# Some kernels cannot (no IA-32 emulation; Wine's 32-bit loader fails with "Exec format error"):
# there the same sources are built for x86_64 and run under 64-bit Wine.
windows_tests=win32
if ! { [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; }; then
  stage "note: this machine cannot start 32-bit programs; Windows tests run from an x86_64 build"
  build_tree win64
  windows_tests=win64
fi

# Each stage's counts, printed again at the end of the log (a file: the Wine stage runs in a subshell).
summary=$(mktemp)
counts=$(mktemp)
trap 'rm -f "$summary" "$counts"' EXIT

# One stage of tests: ctest PRESET-AND-OPTIONS... One line per test (ctest's "Start" lines are left
# out), a failing test's output in full (the presets' output-on-failure); the counts go into the
# summary.
run_tests() {  # STAGE CTEST-ARGUMENTS...
  local stage=$1 rc total skipped
  shift
  ctest "$@" 2>&1 | sed -u -E '/^ +Start +[0-9]+: /d' | tee "$counts"
  rc=${PIPESTATUS[0]}
  total=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$counts" | tail -1)
  skipped=$(grep -c '(Skipped)$' "$counts" || true)
  echo "$stage: ${total:-no tests ran (ctest ended with $rc)}, $skipped skipped" >>"$summary"
  return "$rc"
}

status=0
stage "host tests"
run_tests "host tests" --preset host -j"$jobs" || status=1
stage "sanitizer tests"
run_tests "sanitizer tests" --preset asan -j"$jobs" || status=1
stage "thread sanitizer tests (calvera-cli's bench: its reader threads, several runs at once)"
run_tests "thread sanitizer tests" --preset tsan -j"$jobs" || status=1
stage "Windows tests under Wine (build/$windows_tests)"
(
  source scripts/wine-env.sh "$root/build/$windows_tests"
  run_tests "Windows tests under Wine ($windows_tests)" --preset "$windows_tests" || exit 1
  wineserver -k || true
) || status=1
if [ "$windows_tests" != win32 ]; then
  stage "Windows tests that need no Wine, in the i686 tree (the shipped packages)"
  run_tests "Windows tests without Wine (win32)" --preset win32-no-wine || status=1
fi

# The host tools on real kernel serial drivers: one QEMU guest (TCG) with an FTDI FT232 and a 16550A,
# every scenario in one boot (tests/vm; about a minute). Debian's kernel package and busybox-static
# are downloaded once into the cache. Without QEMU the tests are reported as skipped.
stage "real serial drivers in a QEMU guest (ftdi_sio, 8250; ctest -L vm)"
CALVERA_VM_CACHE=${CALVERA_VM_CACHE:-/var/cache/calvera-vm} \
  run_tests "real serial drivers (vm)" --preset vm || status=1

stage "Debian package of the host tools (build, lintian, dpkg -i, --version, man -w, completion, dpkg -r)"
bash scripts/check-deb.sh build/deb || status=1

stage "fuzz targets (libFuzzer, clang, sanitizers; a fixed number of runs over each seed corpus)"
if cmake --preset fuzz >/dev/null &&
   cmake --build --preset fuzz -j"$jobs" >build/fuzz/build.log 2>&1; then
  fuzz_rc=0
  bash fuzz/run.sh build/fuzz | tee "$counts" || fuzz_rc=$?
  echo "fuzz targets: $(grep -c ': ok$' "$counts" || true) ok, $(grep -c ': FAILED' "$counts" || true) failed" >>"$summary"
  [ "$fuzz_rc" -eq 0 ] || status=1
else
  echo "fuzz build failed (build/fuzz/build.log)"
  echo "fuzz targets: not run (the build failed; build/fuzz/build.log)" >>"$summary"
  status=1
fi

echo "== counts"
cat "$summary"
echo "result: $([ "$status" -eq 0 ] && echo passed || echo FAILED) in $((SECONDS / 60)) min $((SECONDS % 60)) s"
exit $status
