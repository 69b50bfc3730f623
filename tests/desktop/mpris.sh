#!/usr/bin/env bash
# The media controls as a desktop sees them: playerctl (a real MPRIS client)
# and dbus-monitor on a private session bus, against desktop_driver.
# usage: mpris.sh DESKTOP_DRIVER
set -u
DRIVER=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/require.sh"
require dbus-daemon dbus-send dbus-monitor playerctl
. "$here/buses.sh"

start_bus session
export DBUS_SESSION_BUS_ADDRESS=$session_ADDRESS
# The sleep lock in the driver must not reach a real system bus.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$DIR/no-system-bus

dest=org.mpris.MediaPlayer2.tonarium
obj=/org/mpris/MediaPlayer2
root=org.mpris.MediaPlayer2
player=org.mpris.MediaPlayer2.Player

# prop NAME: the value of a property of the first player as one line, e.g.
# `boolean true`, `string "Paused"`, `array [ ]`.
prop() {
    local interface=$root
    case $1 in Identity | DesktopEntry | CanQuit | CanRaise | HasTrackList | CanSetFullscreen | Fullscreen | \
        SupportedUriSchemes | SupportedMimeTypes) ;;
    *) interface=$player ;;
    esac
    local reply
    reply=$(dbus-send --print-reply --dest=$dest $obj org.freedesktop.DBus.Properties.Get string:$interface \
        string:"$1" 2>&1) || { echo "$reply"; return; }
    tail -n +2 <<<"$reply" | tr -s ' \n' '  ' | sed 's/^ *variant *//; s/ *$//'
}

wait_prop() {
    local i
    for ((i = 0; i < 100; i++)); do
        [ "$(prop "$1")" = "$2" ] && return 0
        sleep 0.05
    done
    fail "$1 is $(prop "$1"), not $2"
    return 1
}

call() {  # call INTERFACE.METHOD [ARGS...]: a method of the first player, as a client calls it
    dbus-send --print-reply --dest=$dest $obj "$@" >/dev/null
}

# The commands the driver received, one a line.
commands() { grep -Ev '^(media controls|no media controls)' "$DIR/$1.out"; }

# One line per PropertiesChanged: "INTERFACE: PROPERTY..." (dbus-monitor writes a signal over many lines).
changes() {
    awk '/^signal|^method/ { if (line != "") print line; line = ""; inside = /member=PropertiesChanged/; next }
         inside && /^   string "/ { sub(/^   string "/, ""); sub(/"$/, ""); line = $0 ":"; next }
         inside && /^         string "/ { sub(/^         string "/, ""); sub(/"$/, ""); line = line " " $0 }
         END { if (line != "") print line }' "$DIR/signals"
}

dbus-monitor "type='signal',interface='org.freedesktop.DBus.Properties',path='$obj'" >"$DIR/signals" 2>&1 &
children+=($!)
wait_for "$DIR/signals" "NameAcquired" 5 || fail "dbus-monitor did not start"

start_driver one
check "the player is not listed: $(playerctl -l 2>&1)" [ "$(playerctl -l 2>&1)" = tonarium ]

# --- What the player says of itself, before any update.
while read -r name expected; do
    got=$(prop "$name")
    [ "$got" = "$expected" ] || fail "$name is '$got', not '$expected'"
done <<'TABLE'
Identity string "Tonarium Mixer"
DesktopEntry string "tonarium"
CanQuit boolean true
CanRaise boolean false
HasTrackList boolean false
CanSetFullscreen boolean false
Fullscreen boolean false
SupportedUriSchemes array [ ]
SupportedMimeTypes array [ ]
PlaybackStatus string "Playing"
CanPlay boolean true
CanPause boolean true
CanControl boolean true
CanSeek boolean false
CanGoNext boolean false
CanGoPrevious boolean false
Rate double 1
MinimumRate double 1
MaximumRate double 1
Volume double 1
Position int64 0
TABLE
for name in LoopStatus Shuffle; do
    prop $name | grep -q UnknownProperty || fail "$name is there: $(prop $name)"
done
check "the title is not the program's" [ "$(playerctl metadata xesam:title 2>&1)" = "Tonarium Mixer" ]
first_track=$(playerctl metadata mpris:trackid 2>&1)
case $first_track in \'/org/tonarium/*) ;; *) fail "the track id is '$first_track'" ;; esac

# --- The status follows Update, and each change tells exactly what changed.
playerctl --follow status >"$DIR/follow" 2>&1 &
children+=($!)
wait_for "$DIR/follow" "^Playing$" 5 || fail "playerctl --follow did not start: $(cat "$DIR/follow")"

say one "status paused"
wait_prop PlaybackStatus 'string "Paused"'
check "playerctl status is not Paused" [ "$(playerctl status 2>&1)" = Paused ]
say one "status playing next prev raise Evening Rain"
wait_prop CanRaise "boolean true"
check "playerctl status is not Playing" [ "$(playerctl status 2>&1)" = Playing ]
check "the title is not Evening Rain" [ "$(playerctl metadata xesam:title 2>&1)" = "Evening Rain" ]
check "the track id stays $first_track with a new title" [ "$(playerctl metadata mpris:trackid 2>&1)" != "$first_track" ]
check "CanGoNext" [ "$(prop CanGoNext)" = "boolean true" ]
check "CanGoPrevious" [ "$(prop CanGoPrevious)" = "boolean true" ]
say one "status playing next prev raise Evening Rain"  # no change: no signal
say one "status playing"
wait_prop CanRaise "boolean false"
followed() { [ "$(tr '\n' ' ' <"$DIR/follow")" = "Playing Paused Playing " ]; }
eventually 3 followed || fail "playerctl --follow saw: $(tr '\n' ' ' <"$DIR/follow")"

expected_changes="$player: PlaybackStatus
$root: CanRaise
$player: PlaybackStatus Metadata CanGoNext CanGoPrevious
$root: CanRaise
$player: Metadata CanGoNext CanGoPrevious"
changed_as_expected() { [ "$(changes)" = "$expected_changes" ]; }
eventually 3 changed_as_expected || fail "PropertiesChanged:
$(changes)
expected:
$expected_changes"

# Titles reach the desktop as UTF-8, whatever bytes a file name had.
while IFS='|' read -r sent shown; do
    say one "status playing $(printf "$sent")"
    for ((i = 0; i < 100; i++)); do
        [ "$(playerctl metadata xesam:title 2>&1)" = "$shown" ] && break
        sleep 0.05
    done
    got=$(playerctl metadata xesam:title 2>&1)
    [ "$got" = "$shown" ] || fail "title sent as '$sent' shows as '$got', not '$shown'"
done <<'TABLE'
Nuit d'\xc3\xa9t\xc3\xa9|Nuit d'été
Caf\xe9 Latin-1|Caf� Latin-1
Cut \xe2\x82|Cut ��
TABLE

# --- Commands from a client reach the player's thread, in order.
say one "status playing next prev raise Evening Rain"
wait_prop CanGoNext "boolean true"
expected_commands=""
while read -r verb command; do
    if [ "${verb%%.*}" = org ]; then call "$verb"; else playerctl -p tonarium "$verb"; fi
    expected_commands+="$command"$'\n'
    wait_for "$DIR/one.out" "^$command$" 3 || fail "$verb did not arrive as $command"
done <<'TABLE'
play Play
pause Pause
play-pause PlayPause
stop Stop
next Next
previous Previous
org.mpris.MediaPlayer2.Raise Raise
org.mpris.MediaPlayer2.Quit Quit
TABLE
# What the player cannot do does nothing; Seek, SetPosition and OpenUri answer and do nothing.
say one "status playing"
wait_prop CanGoNext "boolean false"
call $player.Next
call $player.Previous
call $root.Raise
call $player.Seek int64:5000000 || fail "Seek failed"
call $player.SetPosition objpath:/org/tonarium/track/1 int64:0 || fail "SetPosition failed"
call $player.OpenUri string:file:///tmp/x.tonmix || fail "OpenUri failed"
playerctl -p tonarium play
wait_count "$DIR/one.out" "^Play$" 2 || fail "the second play did not arrive"
expected_commands+="Play"
[ "$(commands one)" = "$expected_commands" ] || fail "commands:
$(commands one)
expected:
$expected_commands"

# --- A second instance takes a name of its own beside the first.
start_driver two
second=tonarium.instance$two_PID
for ((i = 0; i < 100; i++)); do
    playerctl -l 2>/dev/null | grep -qx "$second" && break
    sleep 0.05
done
check "playerctl -l: $(playerctl -l 2>&1 | tr '\n' ' ')" [ "$(playerctl -l 2>&1 | sort | tr '\n' ' ')" = "tonarium $second " ]
playerctl -p "$second" play-pause
wait_for "$DIR/two.out" "^PlayPause$" 3 || fail "the second instance did not get play-pause"
sleep 0.1
[ "$(commands one | tail -n1)" = Play ] || fail "play-pause for the second instance reached the first"

# Ending the media controls gives the name back while the program runs on.
say one "stop-media"
wait_for "$DIR/one.out" "^media controls stopped$" 3 || fail "stop-media did not return"
for ((i = 0; i < 40; i++)); do
    playerctl -l 2>/dev/null | grep -qx tonarium || break
    sleep 0.05
done
check "the name outlives the media controls: $(playerctl -l 2>&1 | tr '\n' ' ')" \
    [ "$(playerctl -l 2>&1 | tr '\n' ' ')" = "$second " ]
say one quit
wait_exit "$one_PID" 3 || fail "driver one did not end"

# --- A frozen bus daemon blocks nobody: not Start, not Update, not the destructor.
kill -STOP "$session_PID"
start_driver three
states=(paused playing)
for ((i = 0; i < 300; i++)); do say two "status ${states[i % 2]} next Title $i"; done
say two "echo updates done"
wait_for "$DIR/two.out" "^updates done$" 2 || fail "Update blocked on a frozen bus"
start=$(date +%s%N)
say two "stop-media"
wait_for "$DIR/two.out" "^media controls stopped$" 3 || fail "the media controls did not end with a frozen bus"
say three quit
wait_exit "$three_PID" 3 || fail "a driver started on a frozen bus did not end"
echo "media controls ended $((($(date +%s%N) - start) / 1000000)) ms after the order, bus frozen"
say two quit
wait_exit "$two_PID" 3 || fail "driver two did not end with a frozen bus"
kill -CONT "$session_PID"

# --- No session bus: no media controls, not a word.
while read -r case_name environment; do
    start_driver "$case_name" $environment
    grep -qx "no media controls" "$DIR/$case_name.out" || fail "$case_name: $(cat "$DIR/$case_name.out")"
    say "$case_name" "status paused next Quiet"
    say "$case_name" "sounding 1"
    say "$case_name" "suspend"
    say "$case_name" "sounding 0"
    say "$case_name" quit
    pid_var=${case_name}_PID
    wait_exit "${!pid_var}" 5 || fail "$case_name: the driver did not end"
    [ "$exit_status" = 0 ] || fail "$case_name: the driver ended with $exit_status"
    [ -s "$DIR/$case_name.err" ] && fail "$case_name: said on stderr: $(cat "$DIR/$case_name.err")"
done <<TABLE
no_address -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=$DIR/nowhere
dead_address DBUS_SESSION_BUS_ADDRESS=unix:path=$DIR/nobody-listens
TABLE

if [ $failed -ne 0 ]; then
    for f in "$DIR"/*.out "$DIR"/*.err; do
        echo "--- $(basename "$f")"
        cat "$f"
    done
fi
exit $failed
