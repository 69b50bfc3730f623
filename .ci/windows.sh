#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64 into build-win, its tests
# run as .exe files under Wine through ctest, on a private Xvfb display with
# a Wine prefix of its own inside the build directory. Exits with ctest's status.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build-win

# The menu test's export must equal the Linux build's render, where there is one.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DTONARIUM_WERROR=ON -DTONARIUM_LINUX_CLI="$PWD/build/cli/tonarium-cli" >/dev/null || exit 1
cmake --build "$build" || exit 1

export WINEDEBUG=-all
export WINEPREFIX=$PWD/$build/wineprefix
. tests/e2e/gui_display.sh
cleanup() {
  wineserver -k 2>/dev/null
  stop_xvfb
}
trap cleanup EXIT
start_xvfb || exit 1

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

# Once in a while Wine fails to start a process at all (seen as a test that
# fails in 0.00 s); a second start tells that apart from a real failure.
ctest --test-dir "$build" --output-on-failure --repeat until-pass:2
