# A private X display for tests that show a real window. Source it from bash:
#
#   start_xvfb   Starts Xvfb on a free display number (1024x768, 24 bits, no
#                TCP, no window manager) and exports DISPLAY; also unsets
#                WAYLAND_DISPLAY and QT_QPA_PLATFORM so programs use it.
#                Returns 1, with Xvfb's log on stderr, if it does not come up.
#   stop_xvfb    Ends it. Safe to call twice and from an EXIT trap.
#
# Without a window manager the keyboard focus follows the pointer unless it
# is set: `xdotool windowfocus --sync WID` before sending keys.

start_xvfb() {
    XVFB_DIR=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX") || return 1
    # -displayfd picks a free display and writes its number once it is ready.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$XVFB_DIR/display" 2>"$XVFB_DIR/xvfb.log" &
    XVFB_PID=$!
    local i
    for i in $(seq 100); do
        [ -s "$XVFB_DIR/display" ] && break
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.05
    done
    if ! [ -s "$XVFB_DIR/display" ]; then
        echo "start_xvfb: Xvfb did not come up" >&2
        cat "$XVFB_DIR/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=:$(head -n1 "$XVFB_DIR/display")
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

stop_xvfb() {
    if [ -n "${XVFB_PID:-}" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
        XVFB_PID=
    fi
    [ -n "${XVFB_DIR:-}" ] && rm -rf "$XVFB_DIR"
    XVFB_DIR=
}

# escape_and_wait WID PID   Focuses window WID, presses Escape and waits up to 10 s
#                           for PID (a child of this shell) to end. Sets
#                           CLOSE_MS, how long it took, and CLOSE_STATUS, its
#                           exit code, or "running" when it did not end.
escape_and_wait() {
    local t0 i
    t0=$(date +%s%N)
    xdotool windowfocus --sync "$1" 2>/dev/null
    xdotool key Escape  # to the focus: a key sent to a window is marked synthetic
    for i in $(seq 1000); do
        kill -0 "$2" 2>/dev/null || break
        sleep 0.01
    done
    CLOSE_MS=$((($(date +%s%N) - t0) / 1000000))
    if kill -0 "$2" 2>/dev/null; then
        CLOSE_STATUS=running
    else
        wait "$2"
        CLOSE_STATUS=$?
    fi
}
