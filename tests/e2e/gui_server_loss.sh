#!/usr/bin/env bash
# The window plays on a real sound server that is killed, then frozen on its
# way back: Escape still ends the process within 1 s, with exit 0.
# usage: gui_server_loss.sh pulse|pipewire TONARIUM
set -u
server=$1 exe=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/servers.sh"
use_server "$server"
require Xvfb xdotool
. "$here/gui_display.sh"

app=
cleanup() {
    [ -n "$app" ] && kill -9 "$app" 2>/dev/null
    thaw 2>/dev/null
    stop
    stop_xvfb
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

start || exit 1
start_xvfb || exit 1

# Escape once the window is up and focused; prints how long the process took to end.
run_and_escape() {  # what to do to the server while the window plays
    "$exe" 2>"$PULSE_DIR/app.err" &
    app=$!
    local wid
    wid=$(timeout 15 xdotool search --sync --onlyvisible --name 'Tonarium Mixer' | head -n1)
    [ -n "$wid" ] || { fail "no window appeared"; return; }
    xdotool windowfocus --sync "$wid"
    sleep 0.5
    "$@"
    sleep 1
    escape_and_wait "$wid" "$app"
    local code=$CLOSE_STATUS took=$CLOSE_MS
    [ "$code" = running ] || app=
    echo "$*: the process ended $took ms after Escape, exit $code"
    [ "$code" = 0 ] || fail "$*: exit $code"
    [ "$took" -lt 1000 ] || fail "$*: took $took ms after Escape"
}

run_and_escape kill_server
restart || exit 1
run_and_escape freeze
thaw

[ $failed = 0 ] && echo "the window ends on time whatever the server does"
exit $failed
