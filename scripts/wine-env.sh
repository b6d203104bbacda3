# Sourced by the test and demo scripts: a private Wine prefix in the build tree and an X display.
# Usage: source scripts/wine-env.sh BUILD_DIR
# Exports WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, DISPLAY, WINE_RUN_LOADER and puts a `wine`
# that picks the loader this machine can start (scripts/wine-run) first on PATH.
wine_build_dir=${1:?build dir}
wine_scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX="$wine_build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# Which loader: the 32-bit one where the kernel runs 32-bit programs, else the 64-bit one.
if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  export WINE_RUN_LOADER=/usr/lib/wine/wine
else
  export WINE_RUN_LOADER=/usr/lib/wine/wine64
  export WINELOADER=/usr/lib/wine/wine64
fi
wine_shim_dir="$wine_build_dir/wine-shim"
mkdir -p "$wine_shim_dir"
for name in wine wine-stable; do
  printf '#!/bin/sh\nexec "%s/wine-run" "$@"\n' "$wine_scripts_dir" > "$wine_shim_dir/$name"
  chmod +x "$wine_shim_dir/$name"
done
case ":$PATH:" in *":$wine_shim_dir:"*) ;; *) export PATH="$wine_shim_dir:$PATH" ;; esac

# A display of its own for each build tree (:100 to :899, from the tree's path): the tests read
# pixels off the screen (message-box icons, screenshots), and the windows of another tree's tests
# running at the same time (another checkout on this machine, with a Wine server of its own) would
# otherwise lie over this tree's boxes. The same tree always gets the same display, as its prefix's
# desktop does.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  wine_display=$(( $(cd "$wine_build_dir" 2>/dev/null && pwd | cksum | cut -d' ' -f1) % 800 + 100 ))
  export DISPLAY=:$wine_display
  if ! xdpyinfo >/dev/null 2>&1; then
    (Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &)
    for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  fi
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  timeout 300 wine wineboot -i >/dev/null 2>&1 || true
  # Without a window manager every window close costs two seconds unless Wine manages nothing.
  timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
fi

# A persistent wineserver and one warm-up start, so that no test starts Wine's services under
# ctest (they would inherit its pipes and make every test slow).
# The server runs in the foreground of a background job (-f), in this session: a server that leads
# a session of its own (as `wineserver -p` alone makes it) takes the first terminal it opens as its
# controlling terminal, and the tests' COM ports are pseudo-terminals. When the virtual panel on
# one ends, the hangup reaches the server, which answers it by writing every object it holds to
# its standard error: tens of thousands of lines in the test log per run.
wine_start_server() {
  wineserver -f -p </dev/null >/dev/null &
  local server=$! _
  # Ready once its socket exists (it ends at once when a server of this prefix already runs).
  for _ in $(seq 1 200); do
    [ -S "/proc/$server/cwd/socket" ] || ! kill -0 "$server" 2>/dev/null && break
    sleep 0.05
  done
}
wine_start_server
timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1 || true
