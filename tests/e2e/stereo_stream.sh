#!/usr/bin/env bash
# A stereo stream of our waveOut layer on a real PulseAudio stereo sink: the
# monitor must hear a different sine in each channel, each at its own level,
# steady, so the frames went out as frames, left and right in place.
# usage: stereo_stream.sh STEREO_PLAYER
set -u
player=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/require.sh"
require pulseaudio pactl parecord
. "$here/pulse.sh"
trap stop_pulse EXIT
start_pulse 44100 2 || exit 1

# The first playback after a server starts can be short.
"$player" 440 660 1000 1000 0.3 || exit 1

record_pulse "$PULSE_DIR/cap.wav"
sleep 0.3
"$player" 440 660 8000 4000 2 || { echo "the player failed"; exit 1; }
sleep 0.3
stop_record
status=0
/usr/bin/python3 "$here/tone_check.py" "$PULSE_DIR/cap.wav" --channel 0 --freq 440 --amp 8000 --min-seconds 1.5 ||
    status=1
/usr/bin/python3 "$here/tone_check.py" "$PULSE_DIR/cap.wav" --channel 1 --freq 660 --amp 4000 --min-seconds 1.5 ||
    status=1
exit $status
