#!/bin/bash
# usage: screenshot_menu.sh TONARIUM [OUT.png]
# Shows the panel on a private X display and sound server, opens its menu
# from the keyboard with the Sleep Timer choices showing, and saves a picture
# of the panel and the menu, by default to docs/menu.png of the source tree.
set -u
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here/../../docs/menu.png}
source "$here/gui_session.sh"

start_window
sleep 0.5
xdotool key Menu
sleep 0.5
xdotool key Down Down Down Down Down Down Down Down Right
sleep 0.7
# The panel and its menus, each a window of the program's own.
left=100000 top=100000 right=0 bottom=0
for w in $(xdotool search --onlyvisible --pid "$app"); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -gt 1 ] && [ "$HEIGHT" -gt 1 ] || continue
    [ "$X" -lt "$left" ] && left=$X
    [ "$Y" -lt "$top" ] && top=$Y
    [ $((X + WIDTH)) -gt "$right" ] && right=$((X + WIDTH))
    [ $((Y + HEIGHT)) -gt "$bottom" ] && bottom=$((Y + HEIGHT))
done
[ "$right" -gt "$left" ] || fail "no windows of the program"
mkdir -p "$(dirname "$out")"
/usr/bin/python3 "$here/grab_screen.py" "$out" "$left" "$top" $((right - left)) $((bottom - top)) || fail "no picture"
xdotool key Escape Escape
escape_and_wait "$wid" "$app"
app=
echo "saved $out"
