#!/usr/bin/env bash
# The Windows program's sound when its output goes away and comes back, under
# Wine on an X display with a private PulseAudio null sink (Wine's own sound
# driver is a client of it): the mix named on the command line plays; the
# server is killed under the playing window and started again on the same
# socket: the tone is back at the sink within 2 s, with nothing done by the
# user, and again after a second loss, and the program says so on the
# debugger's channel; with the server gone, Escape still ends the program as
# soon as with it there, with exit code 0.
#
# usage: e2e_win32_output.sh TONARIUM_EXE
# Needs DISPLAY, xdotool, pulseaudio, pactl, parecord and /usr/bin/python3
# with numpy; without them it skips (exit 77), except under CI, where it fails.
exe=$1
name=e2e_win32_output
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"

# The mix's tone at its level, 800 of 1000 at a gain of 5.
level() { /usr/bin/python3 "$here/level_check.py" "$2" "$1" --freq 440 --amp 4000; }

cp "$here/../e2e/one_tone.tonmix" "$work/tone.tonmix"

# The first milliseconds at which the tone is at the sink, in a capture that
# began as the server came back; -1 when never.
onset_ms() {
    /usr/bin/python3 - "$1" "$e2e_dir" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from capture import read_mono, sine_fit
rate, x = read_mono(sys.argv[1])
amps, _ = sine_fit(x, rate, 440, rate // 100)
near = abs(amps - 4000) < 400
for i in range(len(near) - 4):
    if near[i:i + 5].all():
        print(i * 10)
        break
else:
    print(-1)
PY
}

# What the program says of its output goes to the debugger's channel.
WINEDEBUG=-all,+debugstr open_panel "$(winepath -w "$work/tone.tonmix")"
sleep 1
capture "$work/start.wav" 2
level tone "$work/start.wav" || fail "the mix named on the command line is not playing ($(cat "$work/app.log"))"

for round in 1 2; do
    kill_pulse
    sleep 2
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended when the sound server went away ($(cat "$work/app.log"))"
    restart_pulse || fail "PulseAudio did not start again"
    capture "$work/back$round.wav" 4
    onset=$(onset_ms "$work/back$round.wav")
    echo "$name: round $round: the tone is back $onset ms after the server"
    if [ "$onset" -lt 0 ] || [ "$onset" -gt 2000 ]; then
        fail "the tone did not come back within 2 s of the server (round $round; $(cat "$work/app.log"))"
    fi
done

[ "$(grep -c 'Tonarium Mixer: the sound output is back' "$work/app.log")" -ge 2 ] ||
    fail "the program did not say that its output went away and came back: $(grep 'Tonarium' "$work/app.log")"
grep 'Tonarium Mixer: the sound output' "$work/app.log" | sed "s/^/$name: /"

# Gone for good: Escape still ends the program at once, as soon as it does
# with the server there (Wine's own ending takes seconds on a busy machine).
xdotool windowfocus --sync "$wid" || fail "could not focus the panel"
close_panel "with the sound server there"
with_server=$CLOSE_MS
open_panel "$(winepath -w "$work/tone.tonmix")"
sleep 1
kill_pulse
sleep 1.5
kill -0 "$app_pid" 2>/dev/null || fail "the program ended when the sound server went away ($(cat "$work/app.log"))"
close_panel "with the sound server gone"
[ "$CLOSE_MS" -le $((with_server + 1000)) ] ||
    fail "Escape took $CLOSE_MS ms with the sound server gone, $with_server ms with it there"
echo "$name: ok"
