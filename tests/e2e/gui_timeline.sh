#!/bin/bash
# usage: gui_timeline.sh TONARIUM TONARIUM_CLI
# A mix with a timeline, named on the command line, on a private X display
# and sound server: with the window unmapped at once (as a window manager
# leaves a minimised one), the tone is heard gliding from 440 Hz to 660 Hz
# and down in level as its first step says; mapped again, with the arpeggio
# repainting the tone's fader ten times a second, the second step's level
# (no glide) is heard and stays, not put back by a paint of the fader from
# before it; once the timeline has ended, Export Audio equals tonarium-cli
# render --mix of the file; at quit the mix kept is where the timeline ended,
# without its steps. Skips without the tools (fails under CI).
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
# Sleeps until SECONDS after the window came up.
until_second() {
    local left
    left=$(awk -v at="$1" -v t0="$t0" -v now="$(date +%s.%N)" 'BEGIN { print at - (now - t0) }')
    if awk -v left="$left" 'BEGIN { exit !(left > 0) }'; then sleep "$left"; fi
}

# The arpeggio picks tone 1 every 100 ms at a level of 0: its mark repaints
# the fader, and the sound stays the tone's own.
mix=$work/glide.tonmix
cat >"$mix" <<'EOF'
frequencies = [440, 285, 396, 417, 528, 639, 741, 852, 963]
levels = [800, 0, 0, 0, 0, 0, 0, 0, 0]
arp = [1]
arp-level = 0
arp-speed = 900
noise = 0
echo-level = 0

[[step]]
at = 4
glide = 4
frequencies = [660, 285, 396, 417, 528, 639, 741, 852, 963]
levels = [300, 0, 0, 0, 0, 0, 0, 0, 0]

[[step]]
at = 16
levels = [700, 0, 0, 0, 0, 0, 0, 0, 0]
EOF

exe_args=("$mix")
start_window HOME="$work" XDG_CONFIG_HOME="$work/config"
t0=$(date +%s.%N)
xdotool windowunmap --sync "$wid" || fail "cannot unmap the window"
until_second 0.5
capture "$work/glide.wav" 10
/usr/bin/python3 "$here/glide_check.py" "$work/glide.wav" --from 440 4000 --to 660 1500 ||
    fail "the first step did not glide while the window was unmapped"

xdotool windowmap --sync "$wid" || fail "cannot map the window again"
until_second 17.5
capture "$work/step.wav" 2.5
/usr/bin/python3 "$here/tone_check.py" "$work/step.wav" --freq 660 --amp 3500 --min-seconds 1.5 ||
    fail "the second step's level is not what plays (a paint put the old one back?)"

# Export Audio, a minute, once the timeline has ended: the menu is as ever.
until_second 19
menu_entry 4
length=$(timeout 10 xdotool search --sync --onlyvisible --name '^Export Audio$' | head -n1) || fail "no length dialog"
xdotool windowfocus --sync "$length"
xdotool key End BackSpace BackSpace
xdotool type 1
xdotool key Return
sleep 0.5
file_dialog "Export Audio" "$work/export.wav"
for _ in $(seq 100); do
    [ -s "$work/export.wav" ] && ! xdotool search --onlyvisible --name '^Export Audio$' >/dev/null 2>&1 && break
    sleep 0.1
done
[ -s "$work/export.wav" ] || fail "Export Audio wrote no file"
"$cli" render --mix "$mix" --seconds 60 "$work/cli.wav" || fail "tonarium-cli render failed"
cmp -s "$work/export.wav" "$work/cli.wav" || fail "the export differs from tonarium-cli render --mix of the file"

escape_and_wait "$wid" "$app"
[ "$CLOSE_STATUS" = running ] && fail "still running 10 s after Escape"
app=
[ "$CLOSE_STATUS" = 0 ] || fail "exit code $CLOSE_STATUS"
kept=$work/config/tonarium/last.tonmix
{ grep -q '^levels *= \[700, 0,' "$kept" && grep -q '^frequencies *= \[660,' "$kept"; } ||
    fail "the mix kept is not where the timeline ended: $(cat "$kept" 2>&1)"
grep -q 'step' "$kept" && fail "the mix kept has the steps: $(cat "$kept")"
echo "timeline: the glide heard unmapped, the step's level kept through the arpeggio's paints, export equals render, the end kept"
