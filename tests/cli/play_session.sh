#!/usr/bin/env bash
# tonarium-cli play as a person uses it, through a private sound server:
# picking the device, what it says on a terminal and off one, how it ends.
# usage: play_session.sh TONARIUM_CLI
set -u
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/require.sh"
require pulseaudio pactl script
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
