# A private PipeWire (pipewire, wireplumber, pipewire-pulse) with one mono
# null sink, for tests that play and record real sound through the pulse
# protocol. Same interface as pulse.sh; source it from bash, then:
#
#   start_pipewire [RATE]  Starts the three daemons (default rate 44100, mono)
#                          in a fresh directory, without D-Bus, and exports
#                          what start_pulse does: PULSE_SERVER, XDG_RUNTIME_DIR,
#                          PULSE_DIR, PULSE_SINK ("testsink") and PULSE_MONITOR;
#                          the sink is the default. Sets PIPEWIRE_PID,
#                          WIREPLUMBER_PID and PIPEWIRE_PULSE_PID (children of
#                          this shell; also in $PULSE_DIR/server.pid, one a
#                          line). Returns 1, with the logs on stderr, if it
#                          does not come up.
#   record_pulse FILE      As in pulse.sh (a 20 ms parecord on the monitor).
#   stop_record
#   kill_pipewire          SIGKILLs all three: clients lose the connection.
#   restart_pipewire       Ends all three if they still run, starts them again
#                          on the same sockets and directory.
#   freeze_pipewire        SIGSTOPs all three, thaw_pipewire SIGCONTs them.
#   thaw_pipewire
#   stop_pipewire          Ends the recording, the daemons, removes the
#                          directory. Safe to call twice and from an EXIT trap.
#
# Killing pipewire alone leaves pipewire-pulse holding its socket, so the
# three always go together. Each daemon gets a private environment: on a
# machine with a desktop session it must not find the session's bus or
# sockets.

_pipewire_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# record_pulse and stop_record; start_pulse and stop_pulse come along unused.
# shellcheck source=pulse.sh
. "$_pipewire_here/pulse.sh"

_pipewire_env() {  # command...: runs it against the private daemons only
    env -u PIPEWIRE_REMOTE -u PIPEWIRE_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS \
        XDG_RUNTIME_DIR="$PULSE_DIR" "$@"
}

_pipewire_daemon() {  # log-name command...: started as a child, pid in REPLY
    _pulse_guard
    # shellcheck disable=SC2086
    ( exec $PULSE_GUARD env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$PULSE_DIR" XDG_RUNTIME_DIR="$PULSE_DIR" \
        XDG_CONFIG_HOME="$PULSE_DIR/config" XDG_STATE_HOME="$PULSE_DIR/state" \
        PIPEWIRE_DEBUG=2 "${@:2}" ) </dev/null >>"$PULSE_DIR/$1.log" 2>&1 &
    REPLY=$!
}

_pipewire_configure() {
    local d=$PULSE_DIR rate=$PIPEWIRE_RATE
    mkdir -p "$d/config/wireplumber/main.lua.d" "$d/config/wireplumber/bluetooth.lua.d" "$d/state"
    # A quantum under 1024 gave rare 12 ms gaps.
    cat >"$d/pipewire.conf" <<CONF
context.properties = {
    support.dbus = false
    core.daemon = true
    core.name = pipewire-0
    link.max-buffers = 16
    default.clock.rate = $rate
    default.clock.allowed-rates = [ $rate ]
    default.clock.quantum = 1024
    default.clock.min-quantum = 1024
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver
                 node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Freewheel-Driver
                 priority.driver = 19000 node.group = pipewire.freewheel node.freewheel = true } }
    { factory = adapter
        args = { factory.name = support.null-audio-sink node.name = "testsink"
                 node.description = "TestSink" media.class = "Audio/Sink"
                 audio.rate = $rate audio.channels = 1 audio.position = [ MONO ]
                 object.linger = true } }
]
CONF
    cat >"$d/pipewire-pulse.conf" <<CONF
context.properties = { support.dbus = false }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { } }
]
pulse.properties = {
    server.address = [ "unix:$d/pulse.sock" ]
}
CONF
    # Everything that would need D-Bus or hardware stays off.
    cat >"$d/config/wireplumber/main.lua.d/51-headless.lua" <<'CONF'
default_access.properties["enable-flatpak-portal"] = false
alsa_monitor.enabled = false
alsa_monitor.properties["alsa.reserve"] = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
CONF
    echo 'bluez_monitor.enabled = false' >"$d/config/wireplumber/bluetooth.lua.d/51-headless.lua"
}

_pipewire_wait() {  # tries command...: true once it succeeds, 25 ms apart
    local i p n=$1
    shift
    for i in $(seq "$n"); do
        "$@" && return 0
        # A daemon that died will not make it true: give up at once.
        for p in ${PIPEWIRE_PID:-} ${WIREPLUMBER_PID:-} ${PIPEWIRE_PULSE_PID:-}; do
            _pulse_alive "$p" || return 1
        done
        sleep 0.025
    done
    return 1
}
_pipewire_core_up() { _pipewire_env timeout 2 pw-cli info 0 >/dev/null 2>&1; }
_pipewire_default_set() {
    _pipewire_env timeout 2 pw-metadata -n default 0 default.audio.sink 2>/dev/null | grep -q '"testsink"'
}
_pipewire_pulse_up() { [ "$(timeout 2 pactl get-default-sink 2>/dev/null)" = testsink ]; }

_pipewire_launch() {
    WIREPLUMBER_PID= PIPEWIRE_PULSE_PID=
    _pipewire_daemon pipewire pipewire -c "$PULSE_DIR/pipewire.conf"
    PIPEWIRE_PID=$REPLY
    echo "$PIPEWIRE_PID" >"$PULSE_DIR/server.pid"
    # A client that connects before the session manager has chosen the
    # default sink can fail at random, so pipewire-pulse comes last.
    if _pipewire_wait 200 _pipewire_core_up; then
        _pipewire_daemon wireplumber wireplumber
        WIREPLUMBER_PID=$REPLY
        echo "$WIREPLUMBER_PID" >>"$PULSE_DIR/server.pid"
        if _pipewire_wait 400 _pipewire_default_set; then
            _pipewire_daemon pipewire-pulse pipewire-pulse -c "$PULSE_DIR/pipewire-pulse.conf"
            PIPEWIRE_PULSE_PID=$REPLY
            echo "$PIPEWIRE_PULSE_PID" >>"$PULSE_DIR/server.pid"
            _pipewire_wait 200 _pipewire_pulse_up &&
                pactl set-default-sink testsink >/dev/null 2>&1 && return 0
        fi
    fi
    echo "pipewire.sh: the sound server did not come up" >&2
    local f
    for f in pipewire wireplumber pipewire-pulse; do
        [ -s "$PULSE_DIR/$f.log" ] && sed "s/^/  $f: /" "$PULSE_DIR/$f.log" | tail -n 30 >&2
    done
    _pipewire_end TERM
    return 1
}

_pipewire_end() {  # signal: to all three, then waits until they are gone
    local p i pids="${PIPEWIRE_PULSE_PID:-} ${WIREPLUMBER_PID:-} ${PIPEWIRE_PID:-}"
    [ -n "${PULSE_DIR:-}" ] && [ -s "$PULSE_DIR/server.pid" ] && pids=$(tac "$PULSE_DIR/server.pid")
    # The braces also keep the shell's "Killed" notices off stderr.
    {
        for p in $pids; do
            kill -CONT "$p"
            kill "-$1" "$p"
        done
        for p in $pids; do
            for i in $(seq 100); do
                _pulse_alive "$p" || break
                [ "$i" = 100 ] && kill -KILL "$p"
                sleep 0.05
            done
            wait "$p"
        done
    } 2>/dev/null
    [ -n "${PULSE_DIR:-}" ] && rm -f "$PULSE_DIR/server.pid"
    PIPEWIRE_PID= WIREPLUMBER_PID= PIPEWIRE_PULSE_PID=
}

start_pipewire() {
    local tool
    for tool in pipewire wireplumber pipewire-pulse pw-cli pw-metadata pactl; do
        command -v "$tool" >/dev/null || { echo "start_pipewire: $tool is not installed" >&2; return 1; }
    done
    PIPEWIRE_RATE=${1:-44100}
    _server_dir pipewire || return 1
    _pipewire_configure
    _pipewire_launch
}

kill_pipewire() { _pipewire_end KILL; }

restart_pipewire() {
    [ -n "${PULSE_DIR:-}" ] && [ -d "$PULSE_DIR" ] || { echo "restart_pipewire: no start_pipewire before" >&2; return 1; }
    _pipewire_end TERM
    _pipewire_launch
}

freeze_pipewire() { freeze_pulse; }  # pulse.sh's, on all three pids
thaw_pipewire() { thaw_pulse; }

stop_pipewire() {
    stop_record
    _pipewire_end TERM
    [ -n "${PULSE_DIR:-}" ] && [ -d "$PULSE_DIR" ] && rm -rf "$PULSE_DIR"
    PULSE_DIR=
}
