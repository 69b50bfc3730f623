#!/usr/bin/env bash
# A long session of the Windows program, under Wine on an X display with a
# private PulseAudio null sink: the mix named on the command line (a Windows
# path with a space and letters beyond ASCII in it) plays at start; the
# keyboard's play-pause key pauses it and plays it again; minimised with the
# system's SC_MINIMIZE, the window hears the media keys (pause and play-pause
# give silence, play and play-pause bring the tone back), and the sleep timer
# chosen from its menu (Sleep Timer > 15 minutes, its seconds shortened, and
# Then Suspend the Computer) glides the tone to silence while the window
# stays minimised, then asks the system to suspend (Wine's SetSuspendState
# only notes the call); closed, the program keeps the mix from before the
# glide in its configuration folder, %APPDATA%\Tonarium.
#
# The window and menu commands and the media keys for the minimised window
# are posted to it by SEND_EXE (win32_panel_send).
#
# usage: e2e_win32_session.sh TONARIUM_EXE SEND_EXE
# Needs DISPLAY, xdotool, pulseaudio, pactl, parecord and /usr/bin/python3
# with numpy; without them it skips (exit 77), except under CI, where it fails.
exe=$1
send=$2
name=e2e_win32_session
here=$(cd "$(dirname "$0")" && pwd)
# Wine reads Unix file names and arguments in the locale's character set.
export LC_ALL=C.UTF-8
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"

panel() { wine "$send" "$@" 2>>"$work/send.log"; }
# The mix's tone at its level, 800 of 1000 at a gain of 5.
level() { /usr/bin/python3 "$here/level_check.py" "$2" "$1" --freq 440 --amp 4000; }
wait_until() {  # WHAT COMMAND...: up to 5 s
    local what=$1
    shift
    for _ in $(seq 25); do "$@" && return 0; sleep 0.2; done
    fail "$what"
}

mkdir -p "$work/mixes"
mix="$work/mixes/one tōne é.tonmix"
cp "$here/../e2e/one_tone.tonmix" "$mix"

# Wine's note of the suspend goes to the program's log.
WINEDEBUG=-all,fixme+powrprof TONARIUM_TEST_SLEEP_SECOND_MS=10 open_panel "$(winepath -w "$mix")"
# The first Wine program started beside the panel can hold up its sound for a
# moment; this one finds the panel, not minimised, before anything is heard.
panel iconic
[ $? = 1 ] || fail "the panel is not found, or minimised at start: $(cat "$work/send.log")"
sleep 1
capture "$work/start.wav" 2
level tone "$work/start.wav" || fail "the mix named on the command line is not playing ($(cat "$work/app.log"))"

# The keyboard's play-pause key, through X and Wine to the control that has
# the focus (the scale list), whose DefWindowProc passes it up to the panel:
# once a press, or two toggles would cancel out.
xdotool windowfocus --sync "$wid" || fail "could not focus the panel"
for heard in silent tone; do
    xdotool key XF86AudioPlay
    sleep 1
    capture "$work/key-$heard.wav" 2
    level "$heard" "$work/key-$heard.wav" || fail "the keyboard's play-pause key did not give $heard"
done

panel minimize || fail "could not post to the panel: $(cat "$work/send.log")"
wait_until "SC_MINIMIZE did not minimise the panel" panel iconic

steps=("pause:silent" "play:tone" "play-pause:silent" "play-pause:tone")
for step in "${steps[@]}"; do
    key=${step%%:*}
    panel media "$key" || fail "could not post the media key $key: $(cat "$work/send.log")"
    sleep 1  # the glide of 300 ms and the device's pause or restart
    capture "$work/$key.wav" 2
    level "${step##*:}" "$work/$key.wav" || fail "the media key $key did not give ${step##*:} while minimised"
done

# Then Suspend the Computer, and 900 seconds of 10 ms end after 9 s; then the
# glide's 600 steps of 10 ms, the timer's least.
panel menu 0x1200 || fail "could not post Then Suspend the Computer: $(cat "$work/send.log")"
panel menu 0x1110 || fail "could not post Sleep Timer > 15 minutes: $(cat "$work/send.log")"
capture "$work/sleep.wav" 20
level glide "$work/sleep.wav" || fail "the sleep timer did not glide the minimised panel to silence"
panel iconic || fail "the panel did not stay minimised under the sleep timer"
grep -q 'SetSuspendState (0, 0, 0)' "$work/app.log" ||
    fail "no suspend asked of the system after the glide: $(cat "$work/app.log")"

panel close || fail "could not post WM_CLOSE: $(cat "$work/send.log")"
wait_for_exit "after WM_CLOSE"
grep -q '^levels *= \[800,' "$config/last.tonmix" 2>/dev/null ||
    fail "the mix from before the glide is not kept in $appdata\\Tonarium: $(cat "$config/last.tonmix" 2>&1)"
echo "$name: ok"
