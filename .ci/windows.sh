#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64 into build-win, its tests
# run as .exe files under Wine through ctest, on a private Xvfb display with
# a Wine prefix of its own inside the build directory. Exits with ctest's status.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build-win

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DTONARIUM_WERROR=ON >/dev/null || exit 1
cmake --build "$build" || exit 1

export WINEDEBUG=-all
export WINEPREFIX=$PWD/$build/wineprefix
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -f "$displayfile"
}
displayfile=$(mktemp)
trap cleanup EXIT

# Xvfb picks a free display itself and reports it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$displayfile" ] && break
  sleep 0.1
done
[ -s "$displayfile" ] || { echo "windows.sh: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$displayfile")

# The session (desktop, services) comes up here, on this display, rather than
# inside the first test. No Mono or Gecko: nothing needs them, and their
# installers would ask.
mkdir -p "$WINEPREFIX"
wineserver -p
if [ -f "$WINEPREFIX/system.reg" ]; then
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot
else
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i
  # Windows not handed to a window manager (there is none): no wait of
  # seconds for one whenever a window closes.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
fi

ctest --test-dir "$build" --output-on-failure
