# shellcheck shell=bash
# The Windows program under Wine, on an X display with a private PulseAudio
# null sink: what the end-to-end scripts share. Source it from bash after
# setting `exe` (tonarium.exe) and `name` (the script's name for messages);
# it checks the tools (skipping with 77 without them, except under CI, where
# it fails), starts the sound server (its sink stereo if `sink_channels` is 2), sets up the dialog font and gives the
# program an empty configuration folder, then offers:
#
#   appdata, config       the program's %APPDATA% and its configuration
#                         folder %APPDATA%\Tonarium as a Unix path
#   fail MESSAGE          says what failed and exits 1
#   open_panel [ARG...]   starts the program with ARGs (the environment's
#                         TONARIUM_TEST_SLEEP_SECOND_MS, 5 unless set) and
#                         waits up to 15 s for its window: sets app_pid, wid
#   close_panel WHEN      Escape, then the program must end within 10 s with
#                         exit code 0; WHEN goes into the messages
#   wait_for_exit WHEN    the same for a program already asked to end
#   capture FILE SECONDS  records the null sink for that long
#
# `work` is a fresh directory, removed at exit with the server and the program.
set -u
win32_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e_dir=$win32_here/../e2e
caption="Freeware Tonarium Mixer"

skip() {
    echo "$name: $*"
    if [ -n "${CI:-}" ]; then exit 1; fi
    exit 77
}
[ -n "${DISPLAY:-}" ] || skip "no DISPLAY: run under Xvfb"
for tool in wine winepath xdotool pulseaudio pactl parecord; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import numpy' 2>/dev/null || skip "/usr/bin/python3 has no numpy"

# shellcheck source-path=SCRIPTDIR source=../e2e/pulse.sh
. "$e2e_dir/pulse.sh"
# shellcheck source-path=SCRIPTDIR source=../e2e/gui_display.sh
. "$e2e_dir/gui_display.sh"

work=$(mktemp -d)
app_pid=""
at_exit=()  # commands to run at exit, once the program has been ended
cleanup() {
    local step
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    for step in "${at_exit[@]}"; do eval "$step"; done
    stop_pulse
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "$name: FAIL: $*"
    exit 1
}
now_ms() { date +%s%3N; }

start_pulse 44100 "${sink_channels:-1}" || fail "PulseAudio did not start"

# Wine gives its programs the prefix's APPDATA whatever the environment says,
# so the program keeps its files in the prefix: what was there waits aside
# until the end, and no setting of an earlier run changes how it starts.
appdata=$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
config=$(winepath -u "$appdata\\Tonarium" 2>/dev/null)
case "$config" in
    /*/Tonarium) ;;
    *) fail "cannot find the prefix's APPDATA ('$appdata', '$config')" ;;
esac
[ -e "$config" ] && mv "$config" "$work/config-before"
at_exit+=('rm -rf "$config"; if [ -e "$work/config-before" ]; then mv "$work/config-before" "$config"; fi')

# Debian's Wine does not look in fonts-wine's directory by itself; through
# fontconfig it finds Wine's Tahoma there, the face "MS Shell Dlg" stands for.
wine_fonts=/usr/share/wine/fonts
if [ -d "$wine_fonts" ]; then
    cat >"$work/fonts.conf" <<FONTS
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">${FONTCONFIG_FILE:-/etc/fonts/fonts.conf}</include>
  <dir>$wine_fonts</dir>
</fontconfig>
FONTS
    export FONTCONFIG_FILE=$work/fonts.conf
fi

open_panel() {
    TONARIUM_TEST_SLEEP_SECOND_MS=${TONARIUM_TEST_SLEEP_SECOND_MS:-5} wine "$exe" "$@" >"$work/app.log" 2>&1 &
    app_pid=$!
    wid=""
    for _ in $(seq 300); do
        wid=$(xdotool search --onlyvisible --name "$caption" 2>/dev/null | head -n 1)
        [ -n "$wid" ] && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -n "$wid" ] || fail "no window named \"$caption\" appeared ($(cat "$work/app.log"))"
}

close_panel() {
    escape_and_wait "$wid" "$app_pid"
    [ "$CLOSE_STATUS" = running ] && fail "Escape did not end the program $1"
    app_pid=""
    echo "$name: program ended $CLOSE_MS ms after Escape $1, exit code $CLOSE_STATUS"
    [ "$CLOSE_STATUS" -eq 0 ] || fail "exit code $CLOSE_STATUS $1"
}

wait_for_exit() {
    local status
    for _ in $(seq 1000); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.01
    done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end $1"
    wait "$app_pid"
    status=$?
    app_pid=""
    echo "$name: program ended $1, exit code $status"
    [ "$status" -eq 0 ] || fail "exit code $status $1"
}

capture() {
    record_pulse "$1"
    sleep "$2"
    stop_record
}

