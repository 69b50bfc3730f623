#!/usr/bin/env bash
# A binaural beat from the Windows program under Wine, heard on a stereo
# PulseAudio null sink through winmm: a mix with a 10 Hz beat plays 435 Hz in
# the left ear and 445 Hz in the right; the Beat menu's Off, then its 10 Hz,
# switch the stream to mono and back while it plays, each with no gap longer
# than 60 ms (natively on Linux the seam is about 20 ms; under Wine a stream
# takes longer to start). Clicks are judged on Linux: Wine's own mixer drops a
# period now and then on a busy machine, seam or not.
#
# usage: e2e_win32_beat.sh TONARIUM_EXE WIN32_PANEL_SEND
exe=$1 send=$2
name=e2e_win32_beat
here=$(cd "$(dirname "$0")" && pwd)
sink_channels=2
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"

beat_off=0x1400
beat_10hz=0x14A0  # the third of the listed rates

cat >"$work/beat.tonmix" <<'MIX'
# Tonarium mix: tone 1 at 440 Hz, level 800, alone and dry, a 10 Hz binaural beat
frequencies = [440, 285, 396, 417, 528, 639, 741, 852, 963]
levels = [800, 0, 0, 0, 0, 0, 0, 0, 0]
arp = []
noise = 0
echo-level = 0
arp-level = 0
beat = 10.0
beat-kind = "binaural"
MIX

open_panel "$(winepath -w "$work/beat.tonmix")"
sleep 1.5
record_pulse "$work/switch.wav"
sleep 1.5
wine "$send" menu $beat_off >/dev/null 2>&1 || fail "could not send Beat > Off"
sleep 1.5
wine "$send" menu $beat_10hz >/dev/null 2>&1 || fail "could not send Beat > 10 Hz"
sleep 1.5
stop_record
/usr/bin/python3 "$e2e_dir/beat_switch_check.py" "$work/switch.wav" 435,445 440,440 435,445 --max-gap-ms 60 --no-steps ||
    fail "the beat did not play or switch cleanly ($(cat "$work/app.log"))"
close_panel "after the beat"
echo "$name: ok"
