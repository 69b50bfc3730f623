#!/usr/bin/env bash
# A mix with a timeline, named on the command line of the Windows program,
# under Wine on an X display with a private PulseAudio null sink: minimised
# with the system's SC_MINIMIZE, the tone is heard gliding from 440 Hz to
# 660 Hz and down in level as its first step says; restored, with the
# arpeggio repainting the tone's fader ten times a second, the second step's
# level (no glide) is heard and stays, not put back by a paint of the fader
# from before it; closed, the program keeps the mix where the timeline ended,
# without its steps.
#
# usage: e2e_win32_timeline.sh TONARIUM_EXE SEND_EXE
# Needs DISPLAY, xdotool, pulseaudio, pactl, parecord and /usr/bin/python3
# with numpy; without them it skips (exit 77), except under CI, where it fails.
exe=$1
send=$2
name=e2e_win32_timeline
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"

panel() { wine "$send" "$@" 2>>"$work/send.log"; }
wait_until() {  # WHAT COMMAND...: up to 5 s
    local what=$1
    shift
    for _ in $(seq 25); do "$@" && return 0; sleep 0.2; done
    fail "$what"
}
# Sleeps until SECONDS after the window came up.
until_second() {
    local left
    left=$(awk -v at="$1" -v t0="$t0" -v now="$(date +%s.%N)" 'BEGIN { print at - (now - t0) }')
    if awk -v left="$left" 'BEGIN { exit !(left > 0) }'; then sleep "$left"; fi
}
not_iconic() { ! panel iconic; }

# The arpeggio picks tone 1 every 100 ms at a level of 0: its mark repaints
# the fader, and the sound stays the tone's own. The steps leave Wine a few
# seconds to start.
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
at = 6
glide = 4
frequencies = [660, 285, 396, 417, 528, 639, 741, 852, 963]
levels = [300, 0, 0, 0, 0, 0, 0, 0, 0]

[[step]]
at = 20
levels = [700, 0, 0, 0, 0, 0, 0, 0, 0]
EOF

open_panel "$(winepath -w "$mix")"
t0=$(date +%s.%N)
panel minimize || fail "could not post to the panel: $(cat "$work/send.log")"
wait_until "SC_MINIMIZE did not minimise the panel" panel iconic
until_second 1
capture "$work/glide.wav" 11
/usr/bin/python3 "$e2e_dir/glide_check.py" "$work/glide.wav" --from 440 4000 --to 660 1500 ||
    fail "the first step did not glide while the panel was minimised ($(cat "$work/app.log"))"
panel iconic || fail "the panel did not stay minimised"

panel restore || fail "could not post SC_RESTORE: $(cat "$work/send.log")"
wait_until "SC_RESTORE did not restore the panel" not_iconic
until_second 21.5
capture "$work/step.wav" 2.5
/usr/bin/python3 "$here/level_check.py" "$work/step.wav" tone --freq 660 --amp 3500 ||
    fail "the second step's level is not what plays (a paint put the old one back?)"

panel close || fail "could not post WM_CLOSE: $(cat "$work/send.log")"
wait_for_exit "after WM_CLOSE"
kept=$config/last.tonmix
{ grep -q '^levels *= \[700, 0,' "$kept" && grep -q '^frequencies *= \[660,' "$kept"; } ||
    fail "the mix kept is not where the timeline ended: $(cat "$kept" 2>&1)"
grep -q 'step' "$kept" && fail "the mix kept has the steps: $(cat "$kept")"
echo "$name: ok"
