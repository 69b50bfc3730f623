# Sourced by tests that run on either sound server:
#   use_server pulse|pipewire   checks the tools (require.sh) and defines
#     start, stop, kill_server, restart, freeze and thaw for that server, on
#     top of pulse.sh or pipewire.sh (whose variables, PULSE_DIR and the
#     rest, they set).
use_server() {
    local here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    . "$here/require.sh"
    case $1 in
    pulse)
        require pulseaudio pactl parecord
        . "$here/pulse.sh"
        start() { start_pulse; }; stop() { stop_pulse; }; kill_server() { kill_pulse; }
        restart() { restart_pulse; }; freeze() { freeze_pulse; }; thaw() { thaw_pulse; }
        ;;
    pipewire)
        require pipewire pipewire-pulse wireplumber pactl parecord
        . "$here/pipewire.sh"
        start() { start_pipewire; }; stop() { stop_pipewire; }; kill_server() { kill_pipewire; }
        restart() { restart_pipewire; }; freeze() { freeze_pipewire; }; thaw() { thaw_pipewire; }
        ;;
    *)
        echo "unknown sound server '$1' (pulse or pipewire)"
        exit 2
        ;;
    esac
}
