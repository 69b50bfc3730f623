#!/usr/bin/env bash
# tonarium-cli play through a real sound server: the null sink must receive
# tone 5 (528 Hz) at full level, steady, with no gap or click.
# usage: cli_play.sh TONARIUM_CLI
set -u
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/require.sh"
require pulseaudio pactl parecord
. "$here/pulse.sh"
trap stop_pulse EXIT
start_pulse || exit 1

# The first playback after a server starts can be short.
"$cli" play --seconds 0.3 >/dev/null 2>&1

devices=$("$cli" devices)
echo "$devices"
[ -n "$devices" ] || { echo "no output device through the sound server"; exit 1; }

record_pulse "$PULSE_DIR/cap.wav"
sleep 0.3
start=$(date +%s.%N)
"$cli" play --seconds 3 --tone 5=1000 --arp none --echo-level 0 2>"$PULSE_DIR/play.err" || { echo "play failed"; exit 1; }
[ -s "$PULSE_DIR/play.err" ] && { echo "play said:"; cat "$PULSE_DIR/play.err"; exit 1; }
end=$(date +%s.%N)
sleep 0.3
stop_record
echo "play took $(echo "$end - $start" | bc 2>/dev/null || echo "?") s"
/usr/bin/python3 "$here/tone_check.py" "$PULSE_DIR/cap.wav" --freq 528 --amp 5000 --min-seconds 2.5

# Fades: the blocks pass through them on the way to the device, and the
# stream ends with the length, heard to its end.
record_pulse "$PULSE_DIR/fade.wav"
sleep 0.3
"$cli" play --seconds 2 --fade-in 0.5 --fade-out 0.5 --tone 5=1000 --arp none --echo-level 0 2>"$PULSE_DIR/play.err" ||
    { echo "play with fades failed"; exit 1; }
sleep 0.3
stop_record
/usr/bin/python3 "$here/fade_check.py" "$PULSE_DIR/fade.wav" --seconds 2 --fade-in 0.5 --fade-out 0.5 --amp 5000
