#!/usr/bin/env bash
# tonarium-cli play --mix of a file with a timeline, through a private sound
# server and session bus: the sink hears the steps' glide, and the play ends
# by itself where the last glide ends, heard to that end and no further; a
# pause through the media controls stops the timeline's clock, so the end
# comes that much later.
# usage: cli_timeline_play.sh TONARIUM_CLI
set -u
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/require.sh"
require pulseaudio pactl parecord timeout dbus-daemon playerctl
. "$here/../e2e/pulse.sh"
bus=
trap '[ -n "$bus" ] && kill "$bus" 2>/dev/null; stop_pulse' EXIT
start_pulse || exit 1
fail() { echo "FAIL: $*"; exit 1; }

dbus-daemon --session --nofork --nopidfile --print-address >"$PULSE_DIR/bus" 2>/dev/null &
bus=$!
for _ in $(seq 100); do [ -s "$PULSE_DIR/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$PULSE_DIR/bus")
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$PULSE_DIR/no-system-bus  # no sleep lock taken anywhere real

"$cli" play --seconds 0.3 >/dev/null 2>&1  # the first playback after a server starts can be short

# Tone 5 at level 400, up to 1000 over 0:01 to 0:03: three seconds in all.
mix=$PULSE_DIR/rise.tonmix
cat >"$mix" <<'EOF'
frequencies = [0, 0, 0, 0, 528, 0, 0, 0, 0]
levels = [0, 0, 0, 0, 400, 0, 0, 0, 0]
arp = []
echo-level = 0

[[step]]
at = 1
glide = 2
levels = [0, 0, 0, 0, 1000, 0, 0, 0, 0]
EOF

record_pulse "$PULSE_DIR/cap.wav"
sleep 0.3
start=$(date +%s%N)
timeout 10 "$cli" play --mix "$mix" 2>"$PULSE_DIR/play.err"
code=$?
took_ms=$((($(date +%s%N) - start) / 1000000))
sleep 0.5
stop_record
[ $code = 124 ] && fail "play of a 3 s timeline still ran after 10 s"
[ $code = 0 ] || fail "play exits $code: $(cat "$PULSE_DIR/play.err")"
[ -s "$PULSE_DIR/play.err" ] && fail "play said: $(cat "$PULSE_DIR/play.err")"
echo "play took $took_ms ms"
[ "$took_ms" -ge 2900 ] && [ "$took_ms" -le 4500 ] || fail "play of a 3 s timeline took $took_ms ms"

/usr/bin/python3 - "$PULSE_DIR/cap.wav" "$here/../e2e" <<'EOF' || exit 1
import sys
import numpy as np
sys.path.insert(0, sys.argv[2])
from capture import read_mono, sine_fit
rate, x = read_mono(sys.argv[1])
win = rate // 100  # 10 ms
amps, _ = sine_fit(x, rate, 528, win)
sounding = np.nonzero(amps > 1000)[0]
if not len(sounding):
    sys.exit(f"FAIL: no tone at the sink (loudest window {amps.max():.0f})")
first, last = sounding[0], sounding[-1]
seconds = (last - first + 1) * win / rate
print(f"the tone sounds for {seconds:.2f} s")
failed = abs(seconds - 3) > 0.05
# From the tone's first window, inside a 40 ms block each: level 400 (2000)
# at 0:00.52, half way up the glide at 0:02.02 (700: 3500), and in its last
# block but one, from 0:02.92 (976: 4880).
for at, want in ((0.52, 2000), (2.02, 3500), (2.94, 4880)):
    got = amps[first + round(at * 100)]
    print(f"at {at:.2f} s: amplitude {got:.0f}, the timeline's {want}")
    failed |= abs(got - want) > 0.02 * want
after = np.abs(x[(last + 3) * win:]).max(initial=0)
print(f"after the end: the loudest sample {after:.0f}")
failed |= after > 50
sys.exit("FAIL: the play is not the timeline's" if failed else 0)
EOF

# Paused 1.5 s into the timeline for 1.5 s: the sound glides out and back,
# and the timeline goes on from where the pause found it, so what sounds
# (the glides included) still adds up to its 3 s.
record_pulse "$PULSE_DIR/paused.wav"
sleep 0.3
start=$(date +%s%N)
"$cli" play --mix "$mix" 2>"$PULSE_DIR/play.err" &
play=$!
for _ in $(seq 100); do
    [ "$(playerctl --player=tonarium status 2>/dev/null)" = Playing ] && break
    sleep 0.05
done
sleep 1.5
playerctl --player=tonarium pause || fail "cannot pause the play"
sleep 1.5
playerctl --player=tonarium play || fail "cannot play again"
for _ in $(seq 100); do kill -0 "$play" 2>/dev/null || break; sleep 0.1; done
kill -0 "$play" 2>/dev/null && { kill "$play"; fail "the paused play still ran 10 s after it played again"; }
wait "$play" || fail "the paused play exits $?: $(cat "$PULSE_DIR/play.err")"
took_ms=$((($(date +%s%N) - start) / 1000000))
sleep 0.5
stop_record
[ -s "$PULSE_DIR/play.err" ] && fail "the paused play said: $(cat "$PULSE_DIR/play.err")"
echo "the paused play took $took_ms ms"
# The clock stops once the glide out (0.3 s) has played: about 1.2 s later.
[ "$took_ms" -ge 4000 ] || fail "a 3 s timeline paused for 1.5 s ended after $took_ms ms"

/usr/bin/python3 - "$PULSE_DIR/paused.wav" "$here/../e2e" <<'EOF' || exit 1
import sys
import numpy as np
sys.path.insert(0, sys.argv[2])
from capture import read_mono, sine_fit
rate, x = read_mono(sys.argv[1])
win = rate // 100  # 10 ms
amps, _ = sine_fit(x, rate, 528, win)
sounding = np.nonzero(amps > 1000)[0]
if not len(sounding):
    sys.exit(f"FAIL: no tone at the sink (loudest window {amps.max():.0f})")
first, last = sounding[0], sounding[-1]
span = amps[first:last + 1]
silent = np.count_nonzero(span < 10) / 100
heard = (last - first + 1) / 100 - silent
print(f"from the first sound to the last: {heard:.2f} s of tone and {silent:.2f} s of pause")
failed = abs(heard - 3) > 0.05 or silent < 1
# The timeline ends on its last glide's top, as it does unpaused.
print(f"the last window: amplitude {amps[last]:.0f}")
failed |= amps[last] < 4700
sys.exit("FAIL: the paused play is not the timeline's" if failed else 0)
EOF
