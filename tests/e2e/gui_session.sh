# A test of the window on a private X display and PulseAudio server. Source
# it from bash with `exe` set to the program; it starts both, or skips (77)
# without Xvfb, xdotool or PulseAudio and fails without a server or display.
#
#   work           a private directory, removed at exit with the display and server
#   start_window [VAR=VALUE ...]
#                  starts the program (with the arguments in the array
#                  `exe_args`, if set) with those variables, its stderr in
#                  $work/app.err, waits for its window and focuses it; sets
#                  `app` (its pid) and `wid` (its window)
#   fail MESSAGE   says FAIL: MESSAGE with the program's stderr, exits 1
#   menu_entry N   opens the panel's menu with the Menu key and takes entry N
#                  (1 Pause/Play, 2 Open Mix, 3 Save Mix, 4 Export Audio,
#                  5 Noise Colour, 6 Beat, 7 Start with the Last Mix,
#                  8 Sleep Timer)
#   file_dialog TITLE PATH
#                  types PATH into the file dialog TITLE and accepts it
#
# A program still running at exit is killed; set app= once it has ended.
here=${here:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
source "$here/require.sh"
require Xvfb xdotool pulseaudio pactl parecord
source "$here/pulse.sh"
source "$here/gui_display.sh"

work=$(mktemp -d)
app=
exe_args=()
_gui_session_end() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    stop_pulse
    stop_xvfb
    rm -rf "$work"
}
trap _gui_session_end EXIT

fail() {
    echo "FAIL: $*"
    [ -s "$work/app.err" ] && sed 's/^/  tonarium: /' "$work/app.err"
    exit 1
}

start_window() {
    env "$@" "$exe" "${exe_args[@]}" 2>"$work/app.err" &
    app=$!
    wid=$(timeout 15 xdotool search --sync --onlyvisible --name '^Freeware Tonarium Mixer') || fail "no window appeared"
    wid=$(echo "$wid" | head -n1)
    xdotool windowfocus --sync "$wid" || fail "cannot focus the window"
}

menu_entry() {
    xdotool windowfocus --sync "$wid"
    xdotool key Menu
    sleep 0.5
    for _ in $(seq "$1"); do xdotool key Down; done
    xdotool key Return
}
file_dialog() {
    local dialog
    dialog=$(timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" | head -n1) || fail "no \"$1\" dialog"
    xdotool windowfocus --sync "$dialog"
    sleep 0.3
    xdotool type --delay 20 "$2"
    xdotool key Return
    for _ in $(seq 50); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "the \"$1\" dialog stayed open"
}

start_pulse || fail "no sound server"
start_xvfb || fail "no X display"
