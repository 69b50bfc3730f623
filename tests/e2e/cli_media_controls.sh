#!/usr/bin/env bash
# tonarium-cli play as the desktop's media controls see it, on a private
# PulseAudio null sink and session bus: playerctl (a real MPRIS client) finds
# it with the mix's name as title, pauses it (silence at the sink, the stream
# corked), plays it again (the tone back, its glides without a click or gap), takes it to the next mix of the
# folder, and Quit ends it with exit 0 and no gap reported.
# usage: cli_media_controls.sh TONARIUM_CLI
set -u
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/require.sh"
require pulseaudio pactl parecord dbus-daemon dbus-send playerctl
. "$here/pulse.sh"
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; stop_pulse; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    sed 's/^/  play: /' "$work/play.err" 2>/dev/null
    exit 1
}
start_pulse || fail "no sound server"

dbus-daemon --session --nofork --nopidfile --print-address >"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus  # no lock taken anywhere real

for m in "1 low:330" "2 high:550"; do
    printf 'frequencies = [%s, 285, 396, 417, 528, 639, 741, 852, 963]\nlevels = [700, 0, 0, 0, 0, 0, 0, 0, 0]\narp = []\necho-level = 0\n' \
        "${m##*:}" >"$work/${m%%:*}.tonmix"
done
"$cli" play --seconds 0.3 >/dev/null 2>&1  # the first playback after a server starts can be short

player() { playerctl --player=tonarium "$@" 2>&1; }
status_is() { [ "$(player status)" = "$1" ]; }
title_is() { [ "$(player metadata xesam:title)" = "$1" ]; }
wait_until() {  # WHAT COMMAND...: up to 10 s, the command run each time
    local what=$1
    shift
    for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
    fail "$what (status $(player status), title $(player metadata xesam:title))"
}
listen() {  # FILE: 1.5 s at the sink
    record_pulse "$1"
    sleep 1.5
    stop_record
}
tone() { /usr/bin/python3 "$here/tone_check.py" "$1" --freq "$2" --amp 3500 --min-seconds 1; }
silent() {
    /usr/bin/python3 -c "
import sys; sys.path.insert(0, '$here')
from capture import read_mono
rate, x = read_mono('$1')
sys.exit(0 if len(x) > rate // 2 and abs(x).max() < 50 else 1)"
}

"$cli" play --mix "$work/1 low.tonmix" --seconds 60 2>"$work/play.err" &
play=$!
pids+=("$play")
wait_until "play is not on the bus" status_is Playing
[ "$(player metadata xesam:title)" = "1 low" ] || fail "title '$(player metadata xesam:title)'"
sleep 0.5
listen "$work/a.wav"
tone "$work/a.wav" 330 || fail "the mix is not playing"

player pause >/dev/null
wait_until "not paused" status_is Paused
sleep 0.5
listen "$work/paused.wav"
silent "$work/paused.wav" || fail "not silent when paused"
pactl list sink-inputs | grep -q 'Corked: yes' || fail "the paused stream is not corked"

player play >/dev/null
sleep 0.5
listen "$work/played.wav"
tone "$work/played.wav" 330 || fail "play did not bring the tone back"

# Heard through: the glide down, the silence and the glide back, no click or gap.
record_pulse "$work/resume.wav"
sleep 0.5
player pause >/dev/null
sleep 1
player play >/dev/null
sleep 1
stop_record
/usr/bin/python3 "$here/resume_check.py" "$work/resume.wav" --freq 330 --amp 3500 || fail "pause and play are not clean"

player next >/dev/null
wait_until "not the next mix's title" title_is "2 high"
sleep 0.3
listen "$work/next.wav"
tone "$work/next.wav" 550 || fail "next did not play the next mix"

dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.tonarium /org/mpris/MediaPlayer2 \
    org.mpris.MediaPlayer2.Quit
for _ in $(seq 50); do kill -0 "$play" 2>/dev/null || break; sleep 0.1; done
kill -0 "$play" 2>/dev/null && fail "still playing 5 s after Quit"
wait "$play"
status=$?
[ "$status" = 0 ] || fail "exit code $status after Quit"
[ -s "$work/play.err" ] && fail "play said something"
echo "play: title, pause (silent, corked), play, next and quit through the media controls"

# A play with a fade-out, paused on the way: its fade keeps to the clock, so
# the end still falls to silence rather than stopping with a click.
record_pulse "$work/faded.wav"
sleep 0.3
"$cli" play --mix "$work/1 low.tonmix" --seconds 4 --fade-out 1 2>"$work/play.err" &
play=$!
wait_until "the faded play is not on the bus" status_is Playing
sleep 0.5
player pause >/dev/null
sleep 1
player play >/dev/null
wait "$play" || fail "the faded play failed"
sleep 0.3
stop_record
/usr/bin/python3 - "$work/faded.wav" <<'PY' || fail "the faded play does not end in its fade"
import sys, wave
import numpy as np
w = wave.open(sys.argv[1])
x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, w.getnchannels())[:, 0].astype(float)
win = w.getframerate() // 50
peaks = np.array([np.abs(x[i:i + win]).max() for i in range(0, len(x) - win, win)])
last = np.nonzero(peaks > 100)[0][-1]
fall = peaks[last - 45:last + 1]  # the last 0.9 s heard
print("fade-out peaks:", fall[::5].astype(int))
sys.exit(0 if fall[0] > 2500 and np.all(np.diff(fall) < 200) and fall[-1] < 1000 else 1)
PY
echo "play: a faded play paused on the way still ends in its fade"
