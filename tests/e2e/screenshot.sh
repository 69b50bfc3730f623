#!/bin/bash
# usage: screenshot.sh TONARIUM [OUT.png]
# Shows the panel on a private X display and sound server and saves a
# picture of it, by default to docs/screenshot.png of the source tree.
set -u
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here/../../docs/screenshot.png}
source "$here/pulse.sh"
source "$here/gui_display.sh"
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    stop_pulse
    stop_xvfb
}
trap cleanup EXIT

start_pulse || exit 1
start_xvfb || exit 1
tmp=$PULSE_DIR/screenshot.png
TONARIUM_SCREENSHOT=$tmp "$exe" &
app=$!
for i in $(seq 100); do
    [ -s "$tmp" ] && break
    sleep 0.1
done
[ -s "$tmp" ] || { echo "no screenshot written"; exit 1; }
sleep 0.2
wid=$(xdotool search --name '^Freeware Tonarium Mixer' | head -n1)
xdotool windowfocus --sync "$wid" key Escape
wait "$app"
app=
mkdir -p "$(dirname "$out")"
cp "$tmp" "$out"
echo "saved $out"
