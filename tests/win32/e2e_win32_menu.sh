#!/usr/bin/env bash
# The Windows program's menu from the keyboard, under Wine on an X display
# with a private PulseAudio null sink, through the real common dialogs:
# Alt+Space opens the system menu, where the panel's entries follow the
# system's own; Up from its end reaches them. Open Mix opens a mix of one
# 440 Hz tone (its path typed into the dialog) and it is heard at the sink;
# Save Mix saves it under another name, typed bare: the dialog starts in the
# folder of the mix just opened; Export Audio writes a minute of it (a name
# ending in .mp3 is refused at once and the dialog asked again), which must
# equal the saved mix rendered by a Linux tonarium-cli, byte for byte. The
# window opens centred on the work area at first, where it was left at the
# next start, and centred again when the place kept is on no screen.
#
# usage: e2e_win32_menu.sh TONARIUM_EXE SEND_EXE RENDER_EXE [LINUX_CLI]
#   SEND_EXE    win32_panel_send, which moves the panel and tells where it is
#   RENDER_EXE  win32_render_mix, the reference's renderer without LINUX_CLI
#   LINUX_CLI   tonarium-cli of a Linux build; empty or missing: RENDER_EXE
# Needs DISPLAY, xdotool, pulseaudio, pactl, parecord and /usr/bin/python3
# with numpy; without them it skips (exit 77), except under CI, where it fails.
exe=$1
send=$2
render=$3
linux_cli=${4:-}
name=e2e_win32_menu
here=$(cd "$(dirname "$0")" && pwd)
# Wine reads Unix file names and arguments in the locale's character set.
export LC_ALL=C.UTF-8
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"

panel() { wine "$send" "$@" 2>>"$work/send.log"; }
# Where the panel's top-left corner is (place), or would be centred (centred): "X Y".
where() { wine "$send" "$1" 2>>"$work/send.log" | tr -d '\r'; }
level() { /usr/bin/python3 "$here/level_check.py" "$2" "$1" --freq 440 --amp 4000; }
windows_path() { winepath -w "$1" 2>/dev/null; }

# The system menu: Alt+Space, Up N times from its end (1 Sleep Timer, 2 Start
# with the Last Mix, 3 Beat, 4 Noise Colour, 5 Export Audio, 6 Save Mix,
# 7 Open Mix), Enter.
menu_entry() {
    xdotool windowfocus --sync "$wid" || fail "could not focus the panel"
    sleep 0.3
    xdotool key alt+space
    sleep 0.5
    for _ in $(seq "$1"); do xdotool key Up; sleep 0.15; done
    xdotool key Return
}
find_window() {  # TITLE: the visible window of that name, within 10 s
    local found
    for _ in $(seq 100); do
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
        [ -n "$found" ] && echo "$found" && return 0
        sleep 0.1
    done
    return 1
}
# Types TEXT into the dialog TITLE and presses Enter; it must close.
type_into() {  # TITLE TEXT
    local dialog
    dialog=$(find_window "$1") || fail "no \"$1\" dialog ($(cat "$work/app.log"))"
    xdotool windowfocus --sync "$dialog" || fail "could not focus the \"$1\" dialog"
    sleep 0.5
    xdotool type --delay 30 "$2"
    sleep 0.2
    xdotool key Return
    for _ in $(seq 50); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "the \"$1\" dialog stayed open after \"$2\""
}
setting() {  # KEY: its value in the settings file, or nothing
    /usr/bin/python3 -c 'import sys, tomllib; print(tomllib.load(open(sys.argv[1], "rb")).get(sys.argv[2], ""))' \
        "$config/settings.toml" "$1" 2>/dev/null
}

cp "$here/../e2e/one_tone.tonmix" "$work/one tone.tonmix"
folder=$(windows_path "$work")
[ -n "$folder" ] || fail "winepath gives no Windows path for $work"

open_panel
panel iconic
[ $? = 1 ] || fail "the panel is not found: $(cat "$work/send.log")"
[ "$(where place)" = "$(where centred)" ] ||
    fail "the first start is not centred: at $(where place), centred is $(where centred)"
sleep 1

# Open Mix, the whole path typed: the first dialog starts in Music.
menu_entry 7
type_into "Open Mix" "$folder\\one tone.tonmix"
sleep 2
capture "$work/opened.wav" 2
level tone "$work/opened.wav" || fail "the mix opened is not playing ($(cat "$work/app.log"))"
[ "$(setting last-folder)" = "$folder" ] || fail "the folder of the mix opened is not kept: '$(setting last-folder)'"

# Save Mix, a bare name: the dialog starts where the mix was opened.
menu_entry 6
type_into "Save Mix" "saved"
for _ in $(seq 50); do [ -s "$work/saved.tonmix" ] && break; sleep 0.1; done
[ -s "$work/saved.tonmix" ] || fail "Save Mix wrote no saved.tonmix in $folder ($(cat "$work/app.log"))"
for line in '^frequencies *= \[440, 285, 396, 417, 528, 639, 741, 852, 963\]' '^levels *= \[800, 0, 0, 0, 0, 0, 0, 0, 0\]'; do
    grep -q "$line" "$work/saved.tonmix" || fail "the saved mix differs from the one opened: $(cat "$work/saved.tonmix")"
done

# Export Audio: a minute instead of the ten offered, then the file.
menu_entry 5
length=$(find_window "Export Audio") || fail "no length dialog"
xdotool windowfocus --sync "$length"
xdotool key End BackSpace BackSpace
xdotool type 1
xdotool key Return
sleep 0.5
# A type it cannot write: refused as the dialog closes, and asked again.
type_into "Export Audio" "minute.mp3"
refusal=$(find_window "Tonarium Mixer") || fail "no message refusing minute.mp3 ($(cat "$work/app.log"))"
xdotool windowfocus --sync "$refusal"
xdotool key Return
[ -e "$work/minute.mp3" ] && fail "minute.mp3 was written"
type_into "Export Audio" "minute.wav"
for _ in $(seq 100); do
    [ -s "$work/minute.wav" ] && ! xdotool search --onlyvisible --name '^Export Audio$' >/dev/null 2>&1 && break
    sleep 0.1
done
[ -s "$work/minute.wav" ] || fail "Export Audio wrote no minute.wav in $folder ($(cat "$work/app.log"))"
if [ -n "$linux_cli" ] && [ -x "$linux_cli" ]; then
    reference="the Linux tonarium-cli render --mix"
    "$linux_cli" render --mix "$work/saved.tonmix" --seconds 60 "$work/reference.wav" ||
        fail "tonarium-cli render failed"
else
    reference="a render of the saved mix by the Windows build"
    wine "$render" "$folder\\saved.tonmix" 60 "$folder\\reference.wav" || fail "win32_render_mix failed"
fi
cmp -s "$work/minute.wav" "$work/reference.wav" || fail "the export differs from $reference of the saved mix"
echo "$name: the export equals $reference of the saved mix"

# Where it was left; a place on no screen (a monitor unplugged) comes back centred.
panel move 100 80 || fail "could not move the panel"
close_panel "after the menu"
grep -q '^window-x = 100$' "$config/settings.toml" || fail "the place is not kept: $(cat "$config/settings.toml")"
open_panel
[ "$(where place)" = "100 80" ] || fail "not reopened where it was left (100 80) but at $(where place)"
close_panel "reopened"
sed -i 's/^window-x = .*/window-x = 5000/' "$config/settings.toml"
open_panel
[ "$(where place)" = "$(where centred)" ] ||
    fail "a place on no screen is not centred: at $(where place), centred is $(where centred)"
close_panel "reopened centred"
echo "$name: ok"
