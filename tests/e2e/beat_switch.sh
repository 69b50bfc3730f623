#!/usr/bin/env bash
# A binaural beat switched on and off while the engine plays, on a real
# PulseAudio stereo sink: the stream opens again each time, and the
# recording must show no gap longer than a block, no click, and each ear at
# its pitch.
# usage: beat_switch.sh BEAT_SWITCH_PLAYER
set -u
player=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/require.sh"
require pulseaudio pactl parecord
. "$here/pulse.sh"
trap stop_pulse EXIT
start_pulse 44100 2 || exit 1

record_pulse "$PULSE_DIR/cap.wav"
sleep 0.3
status=0
"$player" || { echo "the engine counted a gap"; status=1; }
sleep 0.3
stop_record
/usr/bin/python3 "$here/beat_switch_check.py" "$PULSE_DIR/cap.wav" 440,440 435,445 440,440 420,460 440,440 --cut-end ||
    status=1
exit $status
