#!/bin/bash
# usage: gui_long_session.sh TONARIUM
# An evening with the window, on a private X display, sound server, session
# bus (playerctl, a real MPRIS client) and system bus (python3-dbusmock's
# logind): a mix given on the command line plays and is the player's title;
# with the window unmapped, as a window manager leaves a minimised one, a
# pause from the media controls is heard as silence at once (the stream
# corked, logind's idle lock let go), play brings the tone and the lock back,
# next opens the next mix of the folder; then the sleep timer, started and
# the window unmapped, glides to silence and suspends the computer, as asked
# in its menu; quit ends the program and the mix is kept. Skips without the
# tools (fails under CI).
set -u
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/gui_session.sh"
require dbus-daemon dbus-send playerctl
if ! /usr/bin/python3 -c "import dbusmock" 2>/dev/null; then
    [ -n "${CI:-}" ] && fail "not installed: python3-dbusmock"
    echo "skipped: not installed: python3-dbusmock"
    exit 77
fi

# Private session and system buses.
source "$here/dbus.sh"
daemons=()
trap 'kill "${daemons[@]}" 2>/dev/null; _gui_session_end' EXIT
private_bus "$work" session || fail "no session bus"
daemons+=("$session_PID")
private_bus "$work" system || fail "no system bus"
daemons+=("$system_PID")
export DBUS_SESSION_BUS_ADDRESS=$session_ADDRESS DBUS_SYSTEM_BUS_ADDRESS=$system_ADDRESS
/usr/bin/python3 -m dbusmock --template logind -l "$work/logind.log" >"$work/logind.out" 2>&1 &
daemons+=($!)
for _ in $(seq 100); do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null | grep -q true && break
    sleep 0.05
done

player() { playerctl --player=tonarium "$@" 2>&1; }
status_is() { [ "$(player status)" = "$1" ]; }
title_is() { [ "$(player metadata xesam:title)" = "$1" ]; }
inhibitors() {
    dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 \
        org.freedesktop.login1.Manager.ListInhibitors 2>&1 | grep -c '"Tonarium Mixer"'
}
locks_are() { [ "$(inhibitors)" = "$1" ]; }
wait_until() {  # WHAT COMMAND...: up to 5 s, the command run each time
    local what=$1
    shift
    for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done
    fail "$what (status $(player status), title $(player metadata xesam:title), locks $(inhibitors))"
}
corked() { pactl list sink-inputs | grep -q 'Corked: yes'; }
capture() {  # FILE SECONDS
    record_pulse "$1"
    sleep "$2"
    stop_record
}
tone() {  # FILE HZ: the tone plays steadily at the mix's level
    /usr/bin/python3 "$here/tone_check.py" "$1" --freq "$2" --amp 4000 --min-seconds 1
}
silent() {  # FILE
    /usr/bin/python3 -c "
import sys; sys.path.insert(0, '$here')
from capture import read_mono
rate, x = read_mono('$1')
sys.exit(0 if len(x) > rate // 2 and abs(x).max() < 50 else 1)"
}

mkdir -p "$work/mixes"
for m in "a one:440" "b two:660"; do
    sed "s/\[440,/[${m##*:},/" "$here/one_tone.tonmix" >"$work/mixes/${m%%:*}.tonmix"
done

exe_args=("$work/mixes/a one.tonmix")
start_window HOME="$work" XDG_CONFIG_HOME="$work/config" TONARIUM_TEST_SLEEP_SECOND_MS=10
sleep 1
capture "$work/start.wav" 2
tone "$work/start.wav" 440 || fail "the mix named on the command line is not playing"
wait_until "the player is not Playing" status_is Playing
[ "$(player metadata xesam:title)" = "a one" ] || fail "title '$(player metadata xesam:title)', not 'a one'"
wait_until "no idle lock while sounding" locks_are 1

# Unmapped, as a window manager leaves a minimised window: nothing paints.
xdotool windowunmap --sync "$wid" || fail "cannot unmap the window"
player pause >/dev/null
sleep 0.5
capture "$work/paused.wav" 1.5
silent "$work/paused.wav" || fail "pause from the media controls is not silent while unmapped"
status_is Paused || fail "status '$(player status)' after pause"
wait_until "the lock is kept while paused" locks_are 0
wait_until "the paused stream is not corked" corked

player play >/dev/null
sleep 0.5
capture "$work/played.wav" 2
tone "$work/played.wav" 440 || fail "play from the media controls does not bring the tone back"
wait_until "no lock after play" locks_are 1

player next >/dev/null
sleep 0.5
capture "$work/next.wav" 2
tone "$work/next.wav" 660 || fail "next did not open the next mix while unmapped"
wait_until "not the next mix's title after next" title_is "b two"

# The sleep timer's suspend, then 15 minutes of 10 ms seconds, and the window
# unmapped at once: 9 s, then the glide of 600 steps.
xdotool windowmap --sync "$wid"
xdotool windowfocus --sync "$wid"
menu_entry 8
xdotool key Right Up Return
menu_entry 8
xdotool key Right Down Return
xdotool windowunmap --sync "$wid"
capture "$work/sleep.wav" 19
/usr/bin/python3 "$here/gui_menu_check.py" "$work/sleep.wav" --freq 660 --amp 4000 ||
    fail "the sleep timer did not glide to silence while unmapped"
grep -q ' Suspend ' "$work/logind.log" || fail "no suspend asked of logind: $(cat "$work/logind.log")"
wait_until "the lock is kept after the glide" locks_are 0

# playerctl has no quit; the media controls' Quit as a desktop's applet sends it.
dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.tonarium /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app" 2>/dev/null && fail "still running 5 s after quit"
wait "$app"
status=$?
app=
[ "$status" = 0 ] || fail "exit code $status after quit"
grep -q '^levels *= \[800,' "$work/config/tonarium/last.tonmix" 2>/dev/null ||
    fail "the mix from before the glide is not kept: $(cat "$work/config/tonarium/last.tonmix" 2>&1)"
echo "long session: command-line mix, pause, play and next unmapped, the sleep timer's glide and suspend, quit"
