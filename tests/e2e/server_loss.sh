#!/usr/bin/env bash
# tonarium-cli play on a real sound server that goes away, as a desktop's
# does on suspend, an update or a crash:
#   - the right tone reaches the sink;
#   - the server is killed mid-play: play still ends at --seconds, exits 0,
#     and its closing line names the gap;
#   - the server restarts on the same socket mid-play: the tone is heard
#     again within 2 s, with nothing done by the user;
#   - the server is frozen (SIGSTOP): Ctrl-C still ends play within 1 s;
#   - the user picks another default output mid-play: the tone moves there.
# usage: server_loss.sh pulse|pipewire TONARIUM_CLI
set -u
server=$1 cli=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/servers.sh"
use_server "$server"
trap 'thaw 2>/dev/null; stop' EXIT
start || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
tone=(--tone 5=1000 --arp none --echo-level 0)
err=$PULSE_DIR/play.err
py=/usr/bin/python3

# The first playback after a server starts can be short.
"$cli" play --seconds 0.3 >/dev/null 2>&1

echo "--- the tone"
record_pulse "$PULSE_DIR/tone.wav"
sleep 0.3
"$cli" play --seconds 2 "${tone[@]}" 2>"$err" || fail "play exited $?"
sleep 0.3
stop_record
[ -s "$err" ] && fail "play said: $(cat "$err")"
$py "$here/tone_check.py" "$PULSE_DIR/tone.wav" --freq 528 --amp 5000 --min-seconds 1.5 || fail "wrong tone"

echo "--- killed mid-play"
t0=$(now_ms)
"$cli" play --seconds 3 "${tone[@]}" 2>"$err" &
pid=$!
sleep 1
kill_server
wait $pid
code=$?
took=$(($(now_ms) - t0))
echo "play took $took ms: $(cat "$err")"
[ $code = 0 ] || fail "exit $code after losing the server"
[ $took -lt 3600 ] || fail "play took $took ms for --seconds 3"
grep -q "gap" "$err" || fail "the closing line names no gap"

echo "--- restarted mid-play"
restart || { echo "FAIL: the server did not come back"; exit 1; }
"$cli" play --seconds 0.3 >/dev/null 2>&1
"$cli" play --seconds 6 "${tone[@]}" 2>"$err" &
pid=$!
sleep 1.5
kill_server
sleep 0.5
restart || { echo "FAIL: the server did not come back"; exit 1; }
record_pulse "$PULSE_DIR/back.wav"
back=$(now_ms)
wait $pid
stop_record
echo "play said: $(cat "$err")"
# The capture starts when the server is back: the tone must be there within 2 s.
onset=$($py -c "
import sys; sys.path.insert(0, '$here')
from capture import read_mono
import numpy as np
rate, x = read_mono('$PULSE_DIR/back.wav')
w = rate // 100
for i in range(len(x) // w):
    if np.abs(x[i*w:(i+1)*w]).max() > 4000:
        print(int(i * 1000 / 100)); break
else:
    print(-1)
")
echo "tone again $onset ms into the capture that began when the server was back"
[ "$onset" -ge 0 ] && [ "$onset" -le 2000 ] || fail "the tone did not come back within 2 s"

echo "--- frozen, then Ctrl-C"
"$cli" play --seconds 0.3 >/dev/null 2>&1
set -m  # or the background job would start with SIGINT ignored
"$cli" play "${tone[@]}" 2>"$err" &
pid=$!
set +m
sleep 1
freeze
sleep 0.5
t0=$(now_ms)
kill -INT $pid
wait $pid
code=$?
took=$(($(now_ms) - t0))
thaw
echo "Ctrl-C to exit: $took ms, exit $code"
[ $code = 0 ] || fail "exit $code after Ctrl-C"
[ $took -lt 1000 ] || fail "Ctrl-C took $took ms with the server frozen"

echo "--- another default output"
pactl load-module module-null-sink sink_name=other rate=44100 channels=1 \
    sink_properties=device.description=Other >/dev/null || fail "cannot add a second sink"
"$cli" play --seconds 4 "${tone[@]}" 2>"$err" &
pid=$!
sleep 1
pactl set-default-sink other
PULSE_MONITOR=other.monitor record_pulse "$PULSE_DIR/other.wav"
sleep 2
stop_record
wait $pid || fail "play exited $?"
$py "$here/tone_check.py" "$PULSE_DIR/other.wav" --freq 528 --amp 5000 --min-seconds 1.5 ||
    fail "the tone did not follow the new default output"

[ $failed = 0 ] && echo "server loss on $server: all good"
exit $failed
