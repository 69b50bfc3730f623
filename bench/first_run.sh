#!/bin/bash
# usage: first_run.sh [REPO] [CASES]
# Seconds from a fresh clone to the first sound, as a new user meets it: REPO
# (default: the repository this script is in; its committed HEAD) is cloned
# into a temporary folder and its tools/run started there, with the packages
# already installed, until the first non-silent sample reaches a capture of a
# private PulseAudio null sink. CASES, one or more of:
#   headless   tools/run with no display: builds tonarium-cli, then `play`
#   window     tools/run on a private Xvfb display: builds both programs,
#              then starts the window
#   reference  the same clone set up as tools/run did before: every package
#              checked, every target built (tests and benchmarks too), then
#              `tonarium-cli play`
# Default: "headless reference window", one after the other in that order, so
# the reference is measured in the same run. Each row gives the wall-clock
# seconds and the CPU seconds of the whole run (user + system of every process
# it started and waited for, from /proc), which a machine busy with other
# work changes much less. Goal: headless under a minute on an idle machine.
# Needs every package of tools/packages.txt (tools/setup installs them).
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=${1:-$here/..}
cases=${2:-headless reference window}
py=/usr/bin/python3
for tool in git pactl parec Xvfb "$py"; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
missing=$(awk '/^\[.*\]$/ || /^[ \t]*(#|$)/ { next } { print $1 }' "$here/../tools/packages.txt" |
    while read -r p; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done)
[ -z "$missing" ] || { echo "not installed (tools/setup installs them): $(echo "$missing" | tr '\n' ' ')"; exit 1; }
source "$here/../tests/e2e/pulse.sh"
source "$here/../tests/e2e/gui_display.sh"

work=$(mktemp -d)
run_pid=
listen_pid=
wall=
cpu=
status=0
cleanup() {
    for p in $run_pid $listen_pid; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    stop_pulse
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
start_pulse || exit 1
# The programs talk to no desktop of the machine's: no buses, a home of their own.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/none DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/none
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
# The first stream after the server starts can be cut short: not one of ours.
head -c 8820 /dev/zero | pacat --raw --format=s16le --rate=44100 --channels=1

# Reads the monitor's samples from standard input; prints the wall-clock time
# at which the first one that is not silence arrived.
listener='
import array, os, sys, time
rest = b""
while True:
    data = os.read(0, 65536)
    if not data:
        sys.exit(1)
    now = time.time()
    data = rest + data
    whole = len(data) // 2 * 2
    samples = array.array("h", data[:whole])
    rest = data[whole:]
    if samples and (max(samples) > 16 or min(samples) < -16):
        print(f"{now:.3f}")
        sys.exit(0)
'

alive() {  # pid: true while it runs; a child that ended is a zombie until waited for
    local s
    s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$s" ] && [ "${s%% *}" != Z ]
}

cpu_of() {  # pid: CPU seconds of it and the children it has waited for
    awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.1f", ($12 + $13 + $14 + $15) / hz }' "/proc/$1/stat"
}

measure() {  # case: sets wall and cpu, or wall to "failed" with the end of the log on stderr
    local clone=$work/clone-$1 log=$work/$1.log t0 heard
    rm -f "$work/heard"
    parec --device="$PULSE_MONITOR" --latency-msec=20 --rate=44100 --channels=1 --format=s16le --raw 2>/dev/null |
        "$py" -c "$listener" >"$work/heard" &
    listen_pid=$!
    sleep 0.5
    t0=$(date +%s.%N)
    (
        exec >"$log" 2>&1
        git clone -q "$repo" "$clone" || exit 1
        cd "$clone" || exit 1
        case $1 in
        headless) unset DISPLAY WAYLAND_DISPLAY; exec tools/run ;;
        window) exec tools/run ;;
        reference) unset DISPLAY WAYLAND_DISPLAY; tools/setup && exec build/cli/tonarium-cli play ;;
        esac
    ) &
    run_pid=$!
    while [ ! -s "$work/heard" ] && alive "$listen_pid" && alive "$run_pid"; do
        sleep 0.05
    done
    # The program is what the subshell became: its children's CPU is the clone and the build.
    cpu=$(cpu_of "$run_pid" 2>/dev/null)
    heard=$(cat "$work/heard" 2>/dev/null)
    kill -INT "$run_pid" 2>/dev/null
    for _ in $(seq 100); do alive "$run_pid" || break; sleep 0.05; done
    kill -KILL "$run_pid" 2>/dev/null
    wait "$run_pid" 2>/dev/null
    kill "$listen_pid" 2>/dev/null
    wait "$listen_pid" 2>/dev/null
    run_pid=
    listen_pid=
    rm -rf "$clone"
    if [ -z "$heard" ]; then
        wall=failed
        tail -n 20 "$log" >&2
        return
    fi
    wall=$(awk -v a="$t0" -v b="$heard" 'BEGIN { printf "%.1f", b - a }')
}

printf '| %-56s | %8s | %8s |\n' "clone to first sound, packages installed" "wall s" "CPU s"
printf '|%s|\n' "----------------------------------------------------------|----------|---------"
declare -A label=(
    [headless]="tools/run, no display: tonarium-cli play"
    [window]="tools/run on a display (Xvfb): the window"
    [reference]="reference: every target built, then tonarium-cli play"
)
for c in $cases; do
    [ -n "${label[$c]:-}" ] || { echo "unknown case $c (headless, window, reference)"; exit 2; }
    if [ "$c" = window ]; then
        start_xvfb || exit 1
    fi
    measure "$c"
    [ "$c" = window ] && stop_xvfb
    printf '| %-56s | %8s | %8s |\n' "${label[$c]}" "$wall" "$cpu"
    [ "$wall" != failed ] || status=1
done
exit $status
