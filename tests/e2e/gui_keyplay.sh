#!/bin/bash
# usage: gui_keyplay.sh TONARIUM
# Starts the program on a private X display and sound server, holds the key
# G, drags Key Volume from the middle to the top while G is still held, then
# releases G; holds G again while another program's window (xmessage) takes
# the focus, releases it there, and closes the panel with Escape. Checks that
# the capture holds tone 5 (528 Hz at the default scale) at the key volume
# while the key was down, at the new volume from the next key repeat on, that
# the tone held when the focus went ended then, and that the program exited 0.
# Skips without Xvfb, xdotool, xmessage or PulseAudio (fails under CI).
set -u
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/gui_session.sh"
require xmessage

record_pulse "$work/capture.wav"
start_window
# The first sound after the server starts can be short; let it settle.
sleep 1
eval "$(xdotool getwindowgeometry --shell "$wid")" || fail "no window geometry"
# Key Volume sits at 150,239 and is 147 x 16 of the template's 479 x 268
# dialog units; its thumb starts in the middle.
from_x=$((X + WIDTH * (150 * 2 + 147) / (479 * 2)))
to_x=$((X + WIDTH * (150 + 147 + 20) / 479))
bar_y=$((Y + HEIGHT * (239 * 2 + 16) / (268 * 2)))

xdotool keydown g
sleep 1.5
# Dragged with the mouse: another key would end G's auto-repeat.
xdotool mousemove "$from_x" "$bar_y" mousedown 1
for x in $(seq "$from_x" 20 "$to_x") "$to_x"; do
    xdotool mousemove "$x" "$bar_y"
done
xdotool mouseup 1
sleep 1.5
xdotool keyup g
# The echo tail, so the release shows in the capture.
sleep 1
stop_record

# G held while another program's window takes the focus: the release goes
# there, so the tone must end as the panel loses the activation.
record_pulse "$work/focus.wav"
sleep 0.5
xdotool keydown g
sleep 1.5
xmessage -name tonarium-other "another program" &
other_pid=$!
other=$(timeout 10 xdotool search --sync --onlyvisible --classname tonarium-other | head -n1)
[ -n "$other" ] || fail "no other window to focus"
xdotool windowfocus --sync "$other" || fail "could not focus the other window"
sleep 1.5
xdotool keyup g
sleep 0.5
stop_record
kill "$other_pid"

escape_and_wait "$wid" "$app"
[ "$CLOSE_STATUS" = running ] && fail "still running 10 s after Escape"
app=
[ "$CLOSE_STATUS" = 0 ] || fail "exit code $CLOSE_STATUS"
# Key volume 500, then 1000, of 1000 at a tone gain of 5.
/usr/bin/python3 "$here/gui_keyplay_check.py" "$work/capture.wav" --freq 528 --amp 2500 --then-amp 5000 \
    --seconds 1.0 || fail "the key's tone is not in the capture at both key volumes"
/usr/bin/python3 "$here/gui_keyplay_check.py" "$work/focus.wav" --freq 528 --amp 5000 --seconds 1.0 \
    --quiet-tail 1.5 || fail "the key's tone did not end when the panel lost the focus"
