# A private PulseAudio sound server with one null sink, for tests that play
# and record real sound. Source it from bash, then:
#
#   start_pulse [RATE [CHANNELS]]
#                       Starts a server of its own (default rate 44100, mono;
#                       2 channels make the sink stereo, left and right)
#                       in a fresh directory and exports for every client
#                       started afterwards:
#                         PULSE_SERVER     the server's socket (always export
#                                          it: another server may be running)
#                         XDG_RUNTIME_DIR  the fresh directory
#                         PULSE_DIR        the same directory, for your files
#                         PULSE_SINK       the null sink's name, "testsink"
#                         PULSE_MONITOR    its monitor source, to record from
#                       and makes the sink the default. Sets PULSE_PID, the
#                       server's process id (a child of this shell; also in
#                       $PULSE_DIR/server.pid, kept current by restarts made
#                       in subshells). Returns
#                       1, with the server's log on stderr, if the server
#                       does not come up.
#   record_pulse FILE   Starts parecord on the monitor in the background,
#                       writing an s16 WAV of the sink's channels to FILE;
#                       sets PULSE_RECORD_PID.
#   stop_record         Ends that recording so the WAV is complete.
#   kill_pulse          SIGKILLs the server: its clients lose the connection
#                       at once and nothing answers on the socket.
#   restart_pulse       Starts a new server on the same socket, sink and
#                       directory (ending the old one first if it still
#                       runs); returns 1 as start_pulse does.
#   freeze_pulse        SIGSTOPs the server: connections stay open, nothing
#   thaw_pulse          answers until thaw_pulse (SIGCONT).
#   stop_pulse          Ends the recording if any, the server, and removes the
#                       directory. Safe to call twice and from an EXIT trap.
#
# Needs pulseaudio and pulseaudio-utils (pactl, parecord). Every call works
# on its own directory, so tests may run in parallel. As root there is no
# D-Bus session and no autospawn; the server runs with the root user's
# permission warnings, which are harmless.
#
# The server is not daemonized and keeps no pid file of its own: as a child of
# this shell it can be waited for, so a killed one leaves no zombie that looks
# alive, and no stale pid file stops the next one from starting. Started from
# the main shell it also ends when that shell dies (a test killed on timeout
# runs no EXIT trap). Its pid is kept in PULSE_DIR too, so a server restarted
# in a subshell is still found by stop_pulse.

_pulse_alive() {  # pid: true while it runs; a zombie is gone
    local s
    s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$s" ] && [ "${s%% *}" != Z ]
}

_pulse_guard() {  # sets PULSE_GUARD, a prefix tying a daemon to this shell if it is the main one
    PULSE_GUARD=
    if [ "${BASHPID:-$$}" = "$$" ] && command -v setpriv >/dev/null; then
        PULSE_GUARD="setpriv --pdeathsig TERM"
    fi
}

_pulse_launch() {
    # Without norewinds the null sink plays late and a capture loses its start.
    _pulse_guard
    # shellcheck disable=SC2086
    HOME=$PULSE_DIR $PULSE_GUARD pulseaudio --daemonize=no --use-pid-file=no --exit-idle-time=-1 -n --disallow-exit \
        --log-target=file:"$PULSE_DIR/pulse.log" \
        --load="module-native-protocol-unix socket=$PULSE_DIR/pulse.sock auth-anonymous=1" \
        --load="module-null-sink sink_name=testsink rate=$PULSE_RATE channels=$PULSE_CHANNELS norewinds=1 sink_properties=device.description=TestSink" \
        --load="module-always-sink" </dev/null >>"$PULSE_DIR/pulse.out" 2>&1 &
    PULSE_PID=$!
    echo "$PULSE_PID" >"$PULSE_DIR/server.pid"
    local i
    for i in $(seq 200); do
        _pulse_alive "$PULSE_PID" || break
        pactl info >/dev/null 2>&1 && break
        sleep 0.025
    done
    if ! pactl set-default-sink testsink >/dev/null 2>&1; then
        echo "pulse.sh: the server did not come up" >&2
        cat "$PULSE_DIR/pulse.out" "$PULSE_DIR/pulse.log" >&2 2>/dev/null
        _pulse_end TERM
        return 1
    fi
}

_pulse_end() {  # signal: sends it to the server and waits until it is gone
    local i pid=${PULSE_PID:-}
    [ -n "${PULSE_DIR:-}" ] && [ -s "$PULSE_DIR/server.pid" ] && pid=$(cat "$PULSE_DIR/server.pid")
    [ -n "$pid" ] || return 0
    # The braces also keep the shell's "Killed" notice off stderr.
    {
        kill -CONT "$pid"
        kill "-$1" "$pid"
        for i in $(seq 100); do
            _pulse_alive "$pid" || break
            # A server that ignores the polite signal within 5 s gets no more.
            [ "$i" = 100 ] && kill -KILL "$pid"
            sleep 0.05
        done
        wait "$pid"
        # One a subshell restarted in its place is still ours to reap.
        [ -n "${PULSE_PID:-}" ] && wait "$PULSE_PID"
    } 2>/dev/null
    [ -n "${PULSE_DIR:-}" ] && rm -f "$PULSE_DIR/server.pid"
    PULSE_PID=
}

# _server_dir NAME: a fresh private directory for a server and its socket,
# and the variables every client started afterwards reads (pipewire.sh too).
_server_dir() {
    PULSE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || return 1
    chmod 700 "$PULSE_DIR"
    export PULSE_DIR XDG_RUNTIME_DIR=$PULSE_DIR
    export PULSE_SERVER=unix:$PULSE_DIR/pulse.sock PULSE_SINK=testsink PULSE_MONITOR=testsink.monitor
}

start_pulse() {
    PULSE_RATE=${1:-44100} PULSE_CHANNELS=${2:-1}
    _server_dir pulse || return 1
    _pulse_launch
}

kill_pulse() { _pulse_end KILL; }

restart_pulse() {
    [ -n "${PULSE_DIR:-}" ] && [ -d "$PULSE_DIR" ] || { echo "restart_pulse: no start_pulse before" >&2; return 1; }
    _pulse_end TERM
    _pulse_launch
}

_pulse_pids() { cat "${PULSE_DIR:-/nonexistent}/server.pid" 2>/dev/null; }

# shellcheck disable=SC2046
freeze_pulse() { [ -n "$(_pulse_pids)" ] && kill -STOP $(_pulse_pids); }

# shellcheck disable=SC2046
thaw_pulse() { [ -n "$(_pulse_pids)" ] && kill -CONT $(_pulse_pids); }

record_pulse() {
    parecord --device="$PULSE_MONITOR" --latency-msec=20 --rate=44100 --channels="${PULSE_CHANNELS:-1}" --format=s16le \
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
    _pulse_end TERM
    [ -n "${PULSE_DIR:-}" ] && [ -d "$PULSE_DIR" ] && rm -rf "$PULSE_DIR"
    PULSE_DIR=
}
