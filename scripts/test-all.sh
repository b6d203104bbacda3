#!/usr/bin/env bash
# Sets up, builds the host tree, the sanitizer tree and the Windows tree, and runs every test.
# Each tree is a preset of CMakePresets.json (host, asan, win32, win64, fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/setup.sh

build_tree() {  # PRESET: configure (notices of what a tree cannot run still show) and build
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$jobs"
}

# The host tree goes first: the Windows trees' line scenarios (label line) run calvera.exe against
# its calvera-panel and modem-line rig (tests/line).
echo "== host build"
build_tree host

echo "== sanitizer build (address, undefined)"
build_tree asan

echo "== Windows build (MinGW-w64 i686: the shipped programs)"
build_tree win32

# The Windows-side tests run from the i686 tree where this machine can start 32-bit programs.
# Some kernels cannot (no IA-32 emulation; Wine's 32-bit loader fails with "Exec format error"):
# there the same sources are built for x86_64 and run under 64-bit Wine.
windows_tests=win32
if ! { [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; }; then
  echo "== note: this machine cannot start 32-bit programs; Windows tests run from an x86_64 build"
  build_tree win64
  windows_tests=win64
fi

status=0
echo "== host tests"
ctest --preset host -j"$jobs" || status=1
echo "== sanitizer tests"
ctest --preset asan -j"$jobs" || status=1
echo "== Windows tests under Wine (build/$windows_tests)"
(
  source scripts/wine-env.sh "$root/build/$windows_tests"
  ctest --preset "$windows_tests" || exit 1
  wineserver -k || true
) || status=1
if [ "$windows_tests" != win32 ]; then
  echo "== Windows tests that need no Wine, in the i686 tree (the shipped packages)"
  ctest --preset win32-no-wine || status=1
fi

echo "== Debian package of the host tools (build, lintian, dpkg -i, --version, man -w, completion, dpkg -r)"
bash scripts/check-deb.sh build/deb || status=1

echo "== fuzz targets (libFuzzer, clang, sanitizers; a fixed number of runs over each seed corpus)"
if cmake --preset fuzz >/dev/null &&
   cmake --build --preset fuzz -j"$jobs" >build/fuzz/build.log 2>&1; then
  bash fuzz/run.sh build/fuzz || status=1
else
  echo "fuzz build failed (build/fuzz/build.log)"
  status=1
fi

exit $status
