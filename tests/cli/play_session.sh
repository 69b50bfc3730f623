#!/usr/bin/env bash
# tonarium-cli play as a person uses it, through a private sound server:
# picking the device, what it says on a terminal and off one, how it ends.
# usage: play_session.sh TONARIUM_CLI
set -u
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/require.sh"
require pulseaudio pactl parecord script
. "$here/../e2e/pulse.sh"
trap stop_pulse EXIT
start_pulse || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }
err=$PULSE_DIR/play.err

name=$("$cli" devices | head -n 1 | cut -f 2-)
[ "$name" = TestSink ] || fail "devices lists '$name' first, not TestSink"

for device in 0 "$name"; do
  "$cli" play --seconds 0.3 --device "$device" 2>"$err"
  code=$?
  [ $code = 0 ] || fail "--device '$device' exits $code"
  [ -s "$err" ] && fail "--device '$device' said: $(cat "$err")"
done

# The server's own name of a device, and a name as `devices` prints it in
# another case, reach that device: a second sink, not the default.
pactl load-module module-null-sink sink_name=othersink rate=44100 channels=1 norewinds=1 \
  sink_properties=device.description=OtherSink >/dev/null || fail "cannot add a second sink"
other=$(pactl list short sinks | awk '$2 == "othersink" { print $1 }')
for device in othersink OTHERSINK; do
  "$cli" play --seconds 1.5 --device "$device" 2>"$err" &
  pid=$!
  on=
  for _ in $(seq 40); do
    on=$(pactl list short sink-inputs | awk 'NR == 1 { print $2 }')
    [ -n "$on" ] && break
    sleep 0.05
  done
  wait $pid
  code=$?
  [ $code = 0 ] || fail "--device '$device' exits $code: $(cat "$err")"
  [ "$on" = "$other" ] || fail "--device '$device' played on sink '$on', not othersink ($other)"
done

# A fade-in without a length: the tone rises over its first second as a
# raised cosine (10% to 50% and 50% to 90% of full in 0.295 s each), then
# holds, until Ctrl-C.
record_pulse "$PULSE_DIR/fade-in.wav"
sleep 0.3
set -m
"$cli" play --fade-in 1 --tone 5=1000 --arp none --echo-level 0 2>"$err" &
pid=$!
sleep 2.5
kill -INT $pid
wait $pid
code=$?
set +m
sleep 0.2
stop_record
[ $code = 0 ] || fail "--fade-in exits $code"
[ -s "$err" ] && fail "--fade-in said: $(cat "$err")"
/usr/bin/python3 - "$PULSE_DIR/fade-in.wav" "$here/../e2e" <<'EOF' || fail "--fade-in: the rise is not the fade's"
import sys
import numpy as np
sys.path.insert(0, sys.argv[2])
from capture import read_mono, sine_fit
rate, x = read_mono(sys.argv[1])
win = rate // 100  # 10 ms
amps, _ = sine_fit(x, rate, 528, win)
full = 5000.0  # tone 5 at level 1000
def first(level):
    hits = np.nonzero(amps >= level * full)[0]
    return hits[0] * win / rate + win / 2 / rate if len(hits) else None
t10, t50, t90 = first(0.1), first(0.5), first(0.9)
if None in (t10, t50, t90):
    sys.exit(f"the tone never reaches full: loudest window {amps.max():.0f}")
rise1, rise2 = t50 - t10, t90 - t50
print(f"10% to 50% in {rise1:.3f} s, 50% to 90% in {rise2:.3f} s")
if abs(rise1 - 0.295) > 0.03 or abs(rise2 - 0.295) > 0.03:
    sys.exit("expected 0.295 s each")
held = amps[int((t90 + 0.3) * rate / win):int((t90 + 0.9) * rate / win)]
if len(held) < 50 or np.any(np.abs(held - full) > 0.1 * full):
    sys.exit(f"after the fade the tone is not steady at {full:.0f}: {held.min():.0f}..{held.max():.0f}")
EOF

# A fade-in and a fade-out may overlap within the length, as render's may.
"$cli" play --seconds 0.5 --fade-in 0.4 --fade-out 0.4 --tone 5=1000 2>"$err"
code=$?
[ $code = 0 ] || fail "--fade-in with --fade-out exits $code"
[ -s "$err" ] && fail "--fade-in with --fade-out said: $(cat "$err")"

# A fade-out plays to its end and ends quietly.
"$cli" play --seconds 0.5 --fade-out 0.3 --tone 5=1000 2>"$err"
code=$?
[ $code = 0 ] || fail "--fade-out exits $code"
[ -s "$err" ] && fail "--fade-out said: $(cat "$err")"

"$cli" play --seconds 0.3 --device 'No such sink' 2>"$err"
code=$?
[ $code = 2 ] || fail "an unknown device exits $code, not 2"
grep -q -- "--device: no device 'No such sink'" "$err" || fail "an unknown device says: $(cat "$err")"

# On a terminal: the device and how to stop, on one line.
script -qec "'$cli' play --seconds 0.5" /dev/null >"$PULSE_DIR/tty.out" 2>&1 || fail "play on a terminal failed"
tr -d '\r' <"$PULSE_DIR/tty.out" | grep -qx "playing on $name; Ctrl-C to stop" ||
  fail "on a terminal play said: $(cat -A "$PULSE_DIR/tty.out")"

# Ctrl-C and SIGTERM end it cleanly. (Job control, or the background job
# would start with SIGINT ignored, as a shell does.)
set -m
for sig in INT TERM; do
  "$cli" play 2>"$err" &
  pid=$!
  sleep 0.5
  kill -$sig $pid
  wait $pid
  code=$?
  [ $code = 0 ] || fail "SIG$sig: exit $code"
  [ -s "$err" ] && fail "SIG$sig: said $(cat "$err")"
done
set +m

# Losing the server is no failure; the time without it is told at the end.
"$cli" play --seconds 2 2>"$err" &
pid=$!
sleep 0.5
kill_pulse
sleep 0.5
restart_pulse || fail "the server did not come back"
wait $pid
code=$?
[ $code = 0 ] || fail "without the server for a while: exit $code"
grep -q "without a sound server" "$err" || fail "without the server for a while, play said: $(cat "$err")"
[ "$(wc -l <"$err")" = 1 ] || fail "more than one line at the end: $(cat "$err")"

[ $failed = 0 ] && echo "play session: all good"
exit $failed
