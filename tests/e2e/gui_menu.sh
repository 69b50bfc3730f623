#!/bin/bash
# usage: gui_menu.sh TONARIUM TONARIUM_CLI
# The panel's menu from the keyboard, on a private X display and sound
# server: opens a mix of one 440 Hz tone, saves it under another name, exports
# a minute of it (a name ending in .mp3 is refused at once and the dialog
# asked again; the file must equal tonarium-cli render --mix of the saved
# mix), silences the panel with Zero, opens the saved mix and hears the tone
# again; then sets the sleep timer (its seconds shortened to 10 ms) and hears
# the tone glide to silence. The window opens centred on the screen, is moved,
# and opens where it was left at the next start, and centred again when the
# place kept is on no screen; the file dialogs start in the folder of the last
# file chosen. Skips without Xvfb, xdotool or PulseAudio (fails under CI).
set -u
exe=$1
cli=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/gui_session.sh"

capture() {  # FILE SECONDS
    record_pulse "$1"
    sleep "$2"
    stop_record
}

cp "$here/one_tone.tonmix" "$work/one tone.tonmix"

settings=$work/.config/tonarium/settings.toml
# The window's place as X has it; without a window manager it is exact.
place() {
    eval "$(xdotool getwindowgeometry --shell "$wid")" || fail "no window geometry"
    echo "$X $Y"
}
centred() {
    eval "$(xdotool getwindowgeometry --shell "$wid")" || fail "no window geometry"
    echo "$(((1024 - WIDTH) / 2)) $(((768 - HEIGHT) / 2))"
}
# Escape, and the program ends with success.
close_window() {
    escape_and_wait "$wid" "$app"
    [ "$CLOSE_STATUS" = running ] && fail "still running 10 s after Escape $1"
    app=
    [ "$CLOSE_STATUS" = 0 ] || fail "exit code $CLOSE_STATUS $1"
}

start_window HOME="$work" XDG_CONFIG_HOME="$work/.config" TONARIUM_TEST_SLEEP_SECOND_MS=10
[ "$(place)" = "$(centred)" ] || fail "the first start is not centred: at $(place), centred is $(centred)"
xdotool windowmove --sync "$wid" 100 80
sleep 1

menu_entry 2
file_dialog "Open Mix" "$work/one tone.tonmix"
sleep 0.5
capture "$work/opened.wav" 2
/usr/bin/python3 "$here/tone_check.py" "$work/opened.wav" --freq 440 --amp 4000 --min-seconds 1 ||
    fail "the opened mix is not playing"

grep -qF "last-folder = \"$work\"" "$settings" ||
    fail "the folder of the mix opened is not kept: $(cat "$settings" 2>&1)"

menu_entry 3
file_dialog "Save Mix" "$work/saved"
[ -s "$work/saved.tonmix" ] || fail "Save Mix wrote no saved.tonmix"
grep -q '^frequencies = \[440,' "$work/saved.tonmix" || fail "the saved mix lacks the tone: $(cat "$work/saved.tonmix")"

# Export Audio: a minute instead of the ten offered, then the file.
menu_entry 4
length=$(timeout 10 xdotool search --sync --onlyvisible --name '^Export Audio$' | head -n1) || fail "no length dialog"
xdotool windowfocus --sync "$length"
xdotool key End BackSpace BackSpace
xdotool type 1
xdotool key Return
sleep 0.5
# A type it cannot write: refused as the dialog closes, nothing written, and
# the dialog comes again.
file_dialog "Export Audio" "$work/minute.mp3"
refusal=$(timeout 10 xdotool search --sync --onlyvisible --name '^Tonarium Mixer$' | head -n1) ||
    fail "no message refusing minute.mp3"
xdotool windowfocus --sync "$refusal"
xdotool key Return
[ -e "$work/minute.mp3" ] && fail "minute.mp3 was written"
file_dialog "Export Audio" "$work/minute.wav"
for _ in $(seq 100); do
    [ -s "$work/minute.wav" ] && ! xdotool search --onlyvisible --name '^Export Audio$' >/dev/null 2>&1 && break
    sleep 0.1
done
[ -s "$work/minute.wav" ] || fail "Export Audio wrote no file"
"$cli" render --mix "$work/saved.tonmix" --seconds 60 "$work/cli.wav" || fail "tonarium-cli render failed"
cmp -s "$work/minute.wav" "$work/cli.wav" || fail "the export differs from tonarium-cli render --mix of the saved mix"

# Zero, with the mouse: it sits at 367,11 and is 48 x 16 of the template's
# 479 x 268 dialog units.
eval "$(xdotool getwindowgeometry --shell "$wid")" || fail "no window geometry"
xdotool mousemove $((X + WIDTH * (367 * 2 + 48) / (479 * 2))) $((Y + HEIGHT * (11 * 2 + 16) / (268 * 2))) click 1
sleep 0.5
capture "$work/zero.wav" 1
/usr/bin/python3 -c "
import sys; sys.path.insert(0, '$here')
from capture import read_mono
rate, x = read_mono('$work/zero.wav')
sys.exit(0 if len(x) > rate // 2 and abs(x).max() < 50 else 1)" || fail "Zero did not silence the panel"

menu_entry 2
file_dialog "Open Mix" "$work/saved.tonmix"
sleep 0.5
capture "$work/reopened.wav" 2
/usr/bin/python3 "$here/tone_check.py" "$work/reopened.wav" --freq 440 --amp 4000 --min-seconds 1 ||
    fail "the saved mix does not play the tone again"

# Sleep Timer > 15 minutes: 9 s of shortened seconds, then the glide's 600
# steps of at least 10 ms.
menu_entry 8
xdotool key Right Down Return
capture "$work/sleep.wav" 19
/usr/bin/python3 "$here/gui_menu_check.py" "$work/sleep.wav" --freq 440 --amp 4000 || fail "no glide to silence"

close_window "after the sleep glide"

# Where it was left; a place on no screen (a monitor unplugged) comes back centred.
start_window HOME="$work" XDG_CONFIG_HOME="$work/.config"
[ "$(place)" = "100 80" ] || fail "not reopened where it was left (100 80) but at $(place)"
close_window "reopened"
grep -q '^window-x = 100$' "$settings" || fail "the place is not kept: $(cat "$settings")"
sed -i 's/^window-x = .*/window-x = 5000/' "$settings"
start_window HOME="$work" XDG_CONFIG_HOME="$work/.config"
[ "$(place)" = "$(centred)" ] || fail "a place on no screen is not centred: at $(place), centred is $(centred)"
close_window "reopened centred"
echo "menu: open, save, zero, reopen and the sleep glide all heard; the window kept its place"
