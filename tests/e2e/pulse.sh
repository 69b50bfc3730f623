# A private PulseAudio sound server with one null sink, for tests that play
# and record real sound. Source it from bash, then:
#
#   start_pulse [RATE]  Starts a server of its own (default rate 44100, mono)
#                       in a fresh directory and exports for every client
#                       started afterwards:
#                         PULSE_SERVER     the server's socket (always export
#                                          it: another server may be running)
#                         XDG_RUNTIME_DIR  the fresh directory
#                         PULSE_DIR        the same directory, for your files
#                         PULSE_SINK       the null sink's name, "testsink"
#                         PULSE_MONITOR    its monitor source, to record from
#                       and makes the sink the default. Returns 1, with the
#                       server's log on stderr, if the server does not come up.
#   record_pulse FILE   Starts parecord on the monitor in the background,
#                       writing a mono s16 WAV to FILE; sets PULSE_RECORD_PID.
#   stop_record         Ends that recording so the WAV is complete.
#   stop_pulse          Ends the recording if any, the server, and removes the
#                       directory. Safe to call twice and from an EXIT trap.
#
# Needs pulseaudio and pulseaudio-utils (pactl, parecord). Every call works
# on its own directory, so tests may run in parallel. As root there is no
# D-Bus session and no autospawn; the server runs with the root user's
# permission warnings, which are harmless.

start_pulse() {
    local rate=${1:-44100}
    PULSE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pulse.XXXXXX") || return 1
    chmod 700 "$PULSE_DIR"
    export PULSE_DIR XDG_RUNTIME_DIR=$PULSE_DIR
    export PULSE_SERVER=unix:$PULSE_DIR/pulse.sock PULSE_SINK=testsink PULSE_MONITOR=testsink.monitor
    # Without norewinds the null sink plays late and a capture loses its start.
    HOME=$PULSE_DIR pulseaudio --daemonize=yes --exit-idle-time=-1 -n --disallow-exit --use-pid-file=yes \
        --log-target=file:"$PULSE_DIR/pulse.log" \
        --load="module-native-protocol-unix socket=$PULSE_DIR/pulse.sock auth-anonymous=1" \
        --load="module-null-sink sink_name=testsink rate=$rate channels=1 norewinds=1 sink_properties=device.description=TestSink" \
        --load="module-always-sink" >/dev/null 2>&1
    local i
    for i in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.05
    done
    if ! pactl set-default-sink testsink >/dev/null 2>&1; then
        echo "start_pulse: the server did not come up" >&2
        cat "$PULSE_DIR/pulse.log" >&2 2>/dev/null
        return 1
    fi
}

record_pulse() {
    parecord --device="$PULSE_MONITOR" --latency-msec=20 --rate=44100 --channels=1 --format=s16le \
        --file-format=wav "$1" &
    PULSE_RECORD_PID=$!
}

stop_record() {
    if [ -n "${PULSE_RECORD_PID:-}" ]; then
        kill -INT "$PULSE_RECORD_PID" 2>/dev/null
        wait "$PULSE_RECORD_PID" 2>/dev/null
        PULSE_RECORD_PID=
    fi
}

stop_pulse() {
    stop_record
    if [ -n "${PULSE_DIR:-}" ] && [ -d "$PULSE_DIR" ]; then
        HOME=$PULSE_DIR XDG_RUNTIME_DIR=$PULSE_DIR pulseaudio --kill >/dev/null 2>&1
        local i
        for i in $(seq 50); do
            [ -S "$PULSE_DIR/pulse.sock" ] && pactl info >/dev/null 2>&1 || break
            sleep 0.05
        done
        rm -rf "$PULSE_DIR"
    fi
    PULSE_DIR=
}
