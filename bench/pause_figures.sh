#!/bin/bash
# usage: pause_figures.sh BUILD_DIR [SECONDS]
# A paused window beside a bare Qt 6 dialog, on a private X display, PulseAudio
# null sink and session bus: the window starts with the defaults (the
# arpeggio sounding), is paused through its media controls (playerctl), and
# from a second later, over SECONDS (default 20), its CPU share (utime+stime
# of every thread, /proc) and wake-ups per second (voluntary and involuntary
# context switches of every thread) are measured beside those of a minimal
# Qt 6 dialog, built here with g++, over the same interval. Then whether the
# paused stream is corked on the server (`pactl list sink-inputs`), and the
# same figures for the window playing again, beside the same dialog.
# Goal: paused, no more than the dialog. Needs Xvfb, xdotool, pulseaudio,
# pulseaudio-utils, dbus-daemon, playerctl, g++, pkg-config and Qt 6
# development files.
set -u
build=$(cd "${1:?usage: pause_figures.sh BUILD_DIR [SECONDS]}" && pwd)
secs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
gui=$build/app/tonarium
[ -x "$gui" ] || { echo "no $gui: build tonarium first"; exit 1; }
for tool in Xvfb xdotool pactl dbus-daemon playerctl g++ pkg-config; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
source "$here/../tests/e2e/pulse.sh"
source "$here/../tests/e2e/gui_display.sh"

work=$(mktemp -d)
kids=()
cleanup() {
    for p in "${kids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    stop_pulse
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
start_pulse || exit 1
start_xvfb || exit 1
dbus-daemon --session --nofork --nopidfile --print-address >"$work/bus" 2>/dev/null &
kids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
# No real system bus: the sleep lock has nowhere to go, in both runs alike.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/none

# shellcheck disable=SC2046
g++ -O2 -fPIC -o "$work/dialog" "$here/minimal_dialog.cpp" $(pkg-config --cflags --libs Qt6Widgets) ||
    { echo "cannot build the minimal dialog"; exit 1; }

ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
switches() {  # pid: context switches of all its threads
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}
hz=$(getconf CLK_TCK)
share() { awk -v t="$1" -v hz="$hz" -v s="$secs" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }
persec() { awk -v n="$1" -v s="$secs" 'BEGIN { printf "%.1f", n / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }

HOME=$work XDG_CONFIG_HOME=$work/config "$gui" 2>"$work/gui.err" &
gpid=$!
kids+=("$gpid")
"$work/dialog" &
dpid=$!
kids+=("$dpid")
for _ in $(seq 100); do playerctl --player=tonarium status >/dev/null 2>&1 && break; sleep 0.1; done
sleep 2

measure() {  # LABEL: a row for the window and one for the dialog over the same interval
    local g0 d0 gs0 ds0
    g0=$(ticks "$gpid"); d0=$(ticks "$dpid"); gs0=$(switches "$gpid"); ds0=$(switches "$dpid")
    sleep "$secs"
    local gt=$(($(ticks "$gpid") - g0)) dt=$(($(ticks "$dpid") - d0))
    local gw=$(($(switches "$gpid") - gs0)) dw=$(($(switches "$dpid") - ds0))
    printf '| %-28s | %8s %% | %8s %% | %6s | %8s | %8s | %6s |\n' "$1" "$(share $gt)" "$(share $dt)" \
        "$(ratio $gt $dt)" "$(persec $gw)" "$(persec $dw)" "$(ratio $gw $dw)"
}

printf '| %-28s | %10s | %10s | %6s | %8s | %8s | %6s |\n' "window, ${secs} s" "CPU" "dialog" "ratio" \
    "wakes/s" "dialog" "ratio"
printf '|%s|\n' "------------------------------|------------|------------|--------|----------|----------|--------"
playerctl --player=tonarium pause
sleep 1
measure "paused"
corked=$(pactl list sink-inputs | sed -n 's/^[[:space:]]*Corked: //p' | head -n1)  # the window's is the only stream
playerctl --player=tonarium play
sleep 1
measure "playing the defaults"
echo
echo "paused stream corked on the server: ${corked:-no stream}"
