#!/usr/bin/env bash
# The Windows program end to end, under Wine on an X display with a private
# PulseAudio null sink: the panel appears at its full size with every caption
# on one line (both need the dialog font's face, Tahoma under Wine), its
# system menu holds the panel's entries (the sleep timer, its seconds
# shortened, glides the arpeggio to silence), keys reach it (Tab to "Zero",
# Space presses it, then G held plays tone 5), the sound server receives
# 528 Hz at the key volume, the tone of a key held while another window takes
# the focus ends then, and Escape ends the program with exit code 0, also once
# the sound server has gone away.
#
# usage: e2e_win32.sh TONARIUM_EXE PROBE_EXE
#   PROBE_EXE is win32_panel_probe, which measures the running panel.
# Needs DISPLAY, xdotool, xmessage, pulseaudio, pactl, parecord and
# /usr/bin/python3 with numpy; without them it skips (exit 77), except under
# CI, where it fails.
exe=$1
probe=$2
name=e2e_win32
here=$(cd "$(dirname "$0")" && pwd)
checker=$here/../e2e/tone_check.py
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"
command -v xmessage >/dev/null || skip "xmessage is not installed"

start=$(now_ms)
open_panel
echo "e2e_win32: window after $(($(now_ms) - start)) ms: $(xdotool getwindowname "$wid")"

# 479 x 268 dialog units in 8-point Tahoma at 96 dpi, every caption on one
# line. A fallback face gives other base units, a smaller panel and wrapped
# captions.
wine "$probe" 719 436 >"$work/probe.log" 2>&1
probe_status=$?
sed 's/^/e2e_win32: /' "$work/probe.log"
[ "$probe_status" -eq 0 ] || fail "the panel is not laid out as its template asks in its font: see above"

xdotool windowfocus --sync "$wid" || fail "could not focus the panel"
# The scale list has the focus; Tab twice reaches "Zero", which silences every
# fader and the arpeggiator. Its next tick takes the last arpeggio tone away.
xdotool key --delay 100 Tab Tab space
sleep 1.5

record_pulse "$work/capture.wav"
sleep 0.5
xdotool keydown g
sleep 2
xdotool keyup g
sleep 0.7
stop_record

# Key volume 500 of 1000 at a tone gain of 5: a peak of 2500. Wine's own
# mixer, between our layer and the server, drops a period now and then on a
# busy two-core machine; a window or two off is that, a missing tone is not.
/usr/bin/python3 "$checker" "$work/capture.wav" --freq 528 --amp 2500 --min-seconds 1.5 --max-off 2 ||
    fail "the sound server did not receive tone 5"

# G held while another program's window takes the focus: the release goes
# there, so the tone must end as the panel loses the activation.
record_pulse "$work/focus.wav"
sleep 0.5
xdotool keydown g
sleep 1.5
xmessage -name tonarium-other "another program" &
other_pid=$!
at_exit+=('kill "$other_pid" 2>/dev/null')
other=$(timeout 10 xdotool search --sync --onlyvisible --classname tonarium-other | head -n1)
[ -n "$other" ] || fail "no other window to focus"
xdotool windowfocus --sync "$other" || fail "could not focus the other window"
sleep 1.5
xdotool keyup g
sleep 0.5
stop_record
kill "$other_pid"
/usr/bin/python3 "$here/../e2e/gui_keyplay_check.py" "$work/focus.wav" --freq 528 --amp 2500 --seconds 1.0 \
    --quiet-tail 1.5 || fail "tone 5 did not end when the panel lost the focus"
# Back to the panel as a user goes back: a click on it (a bare corner). Wine
# does not activate its window for the X focus alone once another program's
# window had it.
eval "$(xdotool getwindowgeometry --shell "$wid")" || fail "no window geometry"
xdotool mousemove $((X + 3)) $((Y + HEIGHT - 3)) click 1

# Escape, then the program must end within 10 s with exit code 0.
close_panel ""

# The sound server goes away under the playing program: closing still ends it.
open_panel
xdotool windowfocus --sync "$wid" || fail "could not focus the panel"
sleep 1
kill_pulse
sleep 1
close_panel "with the sound server gone"
# A fresh panel, on the server back again, plays the defaults' arpeggio.
restart_pulse || fail "PulseAudio did not start again"
open_panel
xdotool windowfocus --sync "$wid" || fail "could not focus the panel"
sleep 1
# The system menu from the keyboard: Alt+Space, Up to its last entry, "Sleep
# Timer", Right into it, Down to "15 minutes", Enter. Its 900 seconds of 5 ms
# end 4.5 s later; then the arpeggio (the defaults' only sound) glides to
# silence over 600 steps of at least 10 ms (some 20 ms under Wine).
xdotool key --delay 300 alt+space Up Right Down Return
record_pulse "$work/sleep.wav"
sleep 22
stop_record
/usr/bin/python3 - "$work/sleep.wav" "$here/../e2e" <<'PY' || fail "the sleep timer did not glide the panel to silence"
import sys
sys.path.insert(0, sys.argv[2])
import numpy as np
from capture import read_mono
rate, x = read_mono(sys.argv[1])
rms = [float(np.sqrt(np.mean(x[i:i + rate // 2] ** 2))) for i in range(0, len(x) - rate // 2 + 1, rate // 2)]
print("e2e_win32: sound level per half second under the sleep timer:", " ".join(f"{v:.0f}" for v in rms))
start, end = np.mean(rms[:4]), max(rms[-2:])
gliding = [v for v in rms if 0.1 * start < v < 0.8 * start]
sys.exit(0 if start > 200 and end < 3 and len(gliding) >= 3 else 1)
PY

close_panel "after the sleep timer"
echo "e2e_win32: ok"
