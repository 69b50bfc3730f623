#!/usr/bin/env bash
# usage: export_figures.sh BUILD_DIR [MINUTES]
# Export Audio from the window while it plays, beside references in the same
# run. The panel plays one steady tone (a mix opened through its menu); its
# sound is recorded for 20 s as it plays alone, then for the first 20 s of an
# export of MINUTES (default 60) to FLAC through the menu. Figures: the gaps
# in each recording (gaps.py), and how long the export took beside
# `tonarium-cli render` of the same mix and length.
# Goals: no gap while exporting; the export about as fast as the render.
set -u
build=$(cd "${1:?usage: export_figures.sh BUILD_DIR [MINUTES]}" && pwd)
minutes=${2:-60}
exe=$build/app/tonarium
cli=$build/cli/tonarium-cli
here=$(cd "$(dirname "$0")" && pwd)
bench=$here
here=$here/../tests/e2e
source "$here/gui_session.sh"

cat >"$work/tone.tonmix" <<'MIX'
levels = [0, 0, 0, 0, 1000, 0, 0, 0, 0]
arp = []
echo-level = 0
MIX
start_window HOME="$work"
sleep 1
menu_entry 2
file_dialog "Open Mix" "$work/tone.tonmix"
sleep 1

record_pulse "$work/alone.wav"
sleep 20
stop_record

menu_entry 4
length=$(timeout 10 xdotool search --sync --onlyvisible --name '^Export Audio$' | head -n1) || fail "no length dialog"
xdotool windowfocus --sync "$length"
xdotool key End BackSpace BackSpace
xdotool type "$minutes"
xdotool key Return
sleep 0.5
record_pulse "$work/exporting.wav"
t0=$(date +%s%N)
file_dialog "Export Audio" "$work/export.flac"
for _ in $(seq 6000); do
    [ -s "$work/export.flac" ] && ! xdotool search --onlyvisible --name '^Export Audio$' >/dev/null 2>&1 && break
    sleep 0.05
done
t1=$(date +%s%N)
[ "$(( (t1 - t0) / 1000000000 ))" -lt 20 ] && sleep $((20 - (t1 - t0) / 1000000000))
stop_record
[ -s "$work/export.flac" ] || fail "no export written"

t2=$(date +%s%N)
"$cli" render --mix "$work/tone.tonmix" --seconds $((minutes * 60)) "$work/render.flac" || fail "render failed"
t3=$(date +%s%N)
cmp -s "$work/export.flac" "$work/render.flac" && same="identical" || same="DIFFERENT"

read -r g1 s1 l1 _ < <(/usr/bin/python3 "$bench/gaps.py" "$work/alone.wav")
read -r g2 s2 l2 _ < <(/usr/bin/python3 "$bench/gaps.py" "$work/exporting.wav")
echo "| while the window plays one tone, 20 s | gaps | silence, ms | longest, ms |"
echo "|---|---|---|---|"
echo "| alone | $g1 | $s1 | $l1 |"
echo "| exporting $minutes min to FLAC | $g2 | $s2 | $l2 |"
echo
echo "| $minutes min of the mix to FLAC | time |"
echo "|---|---|"
echo "| Export Audio in the playing window (from the file dialog's Enter) | $(( (t1 - t0) / 1000000 )) ms |"
echo "| tonarium-cli render --mix, same run | $(( (t3 - t2) / 1000000 )) ms |"
echo "files: $same"
escape_and_wait "$wid" "$app"
app=
