#!/usr/bin/env bash
# usage: gap_figures.sh BUILD_DIR [SECONDS] [SERVER]
# Gaps in the sound under load, beside a reference in the same run: one tone
# for SECONDS (default 120) from `tonarium-cli play`, and at the same time the
# same tone from `paplay --latency-msec=40` on a second null sink of the same
# private PulseAudio server, while two busy loops run at nice 0, then again
# at nice -5 (above the players). Both sinks' monitors are recorded and every
# run of 1 ms or more of silence inside the tone counts as a gap (gaps.py).
# Goals: no gap at nice 0; fewer gaps than paplay at nice -5. SERVER is
# "pulse" (the default) or "pipewire" (its pulse server, the quantum the
# tests pin). With NORT=1 the player runs without the right to real-time
# scheduling (its mixing thread at normal priority), as on most desktops;
# run as root it would otherwise have it.
set -u
build=$(cd "${1:?usage: gap_figures.sh BUILD_DIR [SECONDS] [SERVER]}" && pwd)
secs=${2:-120}
server=${3:-pulse}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tests/e2e/pipewire.sh"  # brings pulse.sh along
case $server in
    pulse) start_server() { start_pulse; }; stop_server() { stop_pulse; } ;;
    pipewire) start_server() { start_pipewire; }; stop_server() { stop_pipewire; } ;;
    *) echo "no server $server: pulse or pipewire"; exit 1 ;;
esac
player=
# No capability to raise priorities and a real-time limit of 0: the mixing
# thread's request for real-time scheduling is refused.
[ "${NORT:-0}" = 1 ] && player="setpriv --bounding-set -sys_nice --inh-caps -sys_nice -- prlimit --rtprio=0 --"
work=$(mktemp -d)
busy=()
cleanup() {
    [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null
    stop_server
    rm -rf "$work"
}
trap cleanup EXIT
sox -n -r 44100 -c 1 -b 16 "$work/tone.wav" synth "$secs" sine 528 vol 0.1526 || exit 1

echo "$server${player:+, the player without real-time scheduling}:"
echo "| busy loops at | program | gaps in ${secs} s | silence, ms | longest, ms | the program's own count |"
echo "|---|---|---|---|---|---|"
for nice in 0 -5; do
    start_server || exit 1
    pactl load-module module-null-sink sink_name=ref rate=44100 channels=1 norewinds=1 >/dev/null
    "$build/cli/tonarium-cli" play --seconds 0.3 >/dev/null 2>&1
    record_pulse "$work/ours.wav"
    ours_rec=$PULSE_RECORD_PID
    PULSE_MONITOR=ref.monitor record_pulse "$work/ref.wav"
    busy=()
    for i in 1 2; do
        nice -n "$nice" sh -c 'while :; do :; done' &
        busy+=($!)
    done
    sleep 0.5
    $player "$build/cli/tonarium-cli" play --seconds "$secs" --tone 5=1000 --arp none --echo-level 0 2>"$work/ours.err" &
    ours=$!
    paplay --device=ref --latency-msec=40 "$work/tone.wav" &
    ref=$!
    wait $ours $ref
    sleep 0.5
    kill "${busy[@]}"
    busy=()
    stop_record
    PULSE_RECORD_PID=$ours_rec stop_record
    read -r g t l _ < <(/usr/bin/python3 "$here/gaps.py" "$work/ours.wav")
    own=$(grep -o '[0-9]* gaps\?' "$work/ours.err" | grep -o '[0-9]*')
    echo "| nice $nice | tonarium-cli play | $g | $t | $l | ${own:-0} |"
    read -r g t l _ < <(/usr/bin/python3 "$here/gaps.py" "$work/ref.wav")
    echo "| nice $nice | paplay --latency-msec=40 | $g | $t | $l | |"
    stop_server
done
