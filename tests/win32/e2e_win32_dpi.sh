#!/usr/bin/env bash
# The Windows program at the screen's DPI, under Wine on an X display: at 96,
# 144 and 168 dpi (the prefix's LogPixels) the panel comes up at its
# template's size in 8-point Tahoma at that DPI, every caption on one line and
# every control inside the client area. The prefix's DPI is put back at exit.
#
# usage: e2e_win32_dpi.sh TONARIUM_EXE PROBE_EXE
#   PROBE_EXE is win32_panel_probe, which measures the running panel.
# Needs what e2e_win32.sh needs; without it it skips (exit 77), except under
# CI, where it fails.
exe=$1
probe=$2
name=e2e_win32_dpi
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"

desktop='HKCU\Control Panel\Desktop'
logpixels_before=$(wine reg query "$desktop" /v LogPixels 2>/dev/null | tr -d '\r' |
    awk '$1 == "LogPixels" { print $3 }')
# Each Wine process takes the DPI as it starts: the server can keep running.
set_dpi() {
    wine reg add "$desktop" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 || fail "cannot set LogPixels to $1"
}
restore_dpi() {
    if [ -n "$logpixels_before" ]; then
        wine reg add "$desktop" /v LogPixels /t REG_DWORD /d "$((logpixels_before))" /f >/dev/null 2>&1
    else
        wine reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1
    fi
}
at_exit+=(restore_dpi)

# 479 x 268 dialog units in 8-point Tahoma: base units of 6 x 13 pixels at
# 96 dpi (11-pixel letters), 9 x 19 at 144 dpi (16-pixel letters), 10 x 23 at
# 168 dpi (19-pixel letters, where the key-volume caption is tightest).
for case in "96 719 436" "144 1078 637" "168 1198 771"; do
    read -r dpi width height <<<"$case"
    set_dpi "$dpi"
    open_panel
    wine "$probe" "$width" "$height" >"$work/probe.log" 2>&1
    probe_status=$?
    sed "s/^/$name: $dpi dpi: /" "$work/probe.log"
    [ "$probe_status" -eq 0 ] || fail "at $dpi dpi the panel is not laid out as its template asks: see above"
    close_panel "at $dpi dpi"
done
echo "$name: ok"
