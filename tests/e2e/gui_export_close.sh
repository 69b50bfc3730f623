#!/bin/bash
# usage: gui_export_close.sh TONARIUM
# The panel closed with the window manager's close button (WM_DELETE_WINDOW
# to the panel itself, not to the progress dialog) while Export Audio writes
# a long file: the export is cancelled, no file is left, and the program
# ends with exit code 0. Skips without Xvfb, xdotool or PulseAudio (fails
# under CI).
set -u
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/gui_session.sh"

start_window HOME="$work" XDG_CONFIG_HOME="$work/config"
sleep 0.5
menu_entry 4
length=$(timeout 10 xdotool search --sync --onlyvisible --name '^Export Audio$' | head -n1) || fail "no length dialog"
xdotool windowfocus --sync "$length"
xdotool key End BackSpace BackSpace
xdotool type 1440
xdotool key Return
sleep 0.5
# The file dialog, then the progress dialog, both called "Export Audio".
dialog=$(timeout 10 xdotool search --sync --onlyvisible --name '^Export Audio$' | head -n1) || fail "no file dialog"
xdotool windowfocus --sync "$dialog"
sleep 0.3
xdotool type --delay 20 "$work/day.wav"
xdotool key Return
sleep 1.5
/usr/bin/python3 "$here/wm_close.py" "$wid" || fail "cannot send the close request"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program still runs 10 s after its panel was closed during an export"
wait "$app"
status=$?
app=
[ "$status" = 0 ] || fail "exit code $status"
leftover=$(find "$work" -maxdepth 1 -name '*day*' -o -maxdepth 1 -name '.tonarium*' | head -n1)
[ -z "$leftover" ] || fail "the cancelled export left $leftover"
echo "export: closing the panel cancelled it and ended the program, nothing left"
