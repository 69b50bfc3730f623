#!/bin/bash
# usage: gui_figures.sh [BUILD_DIR] [SECONDS]
# Figures of the panel program on a private X display and sound server, each
# beside a reference measured in the same run:
#   - time from process start to the window's first paint (median of 5),
#     beside the time `tonarium-cli devices` takes to start, list and exit;
#   - peak resident memory, beside `tonarium-cli play` for the same time;
#   - CPU share of the whole process while it plays the defaults for SECONDS
#     (default 30), beside `tonarium-cli play` over the same interval, and
#     the sound server's share. Goal: the program under 1% of one core.
set -u
build=$(cd "${1:-build}" && pwd)
secs=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
gui=$build/app/tonarium
cli=$build/cli/tonarium-cli
[ -x "$gui" ] || { echo "no $gui: build the target tonarium first"; exit 1; }
[ -x "$cli" ] || cli=
source "$here/../tests/e2e/pulse.sh"
source "$here/../tests/e2e/gui_display.sh"

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    stop_pulse
    stop_xvfb
}
trap cleanup EXIT
start_pulse || exit 1
start_xvfb || exit 1
work=$PULSE_DIR

close_panel() {  # pid: Escape to its window, then wait for the exit
    local wid
    wid=$(timeout 10 xdotool search --sync --onlyvisible --pid "$1" --name '^Freeware Tonarium Mixer' | head -n1)
    [ -n "$wid" ] && xdotool windowfocus --sync "$wid" key Escape
    wait "$1"
}
cpu_ticks() {  # pid: user + system clock ticks of all its threads
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Start-up.
for i in 1 2 3 4 5; do
    TONARIUM_REPORT_FIRST_PAINT=1 "$gui" 2>"$work/paint$i.txt" &
    close_panel $! >/dev/null
done
paint=$(sed -n 's/.*first paint \([0-9]*\) ms.*/\1/p' "$work"/paint*.txt | median)
if [ -n "$cli" ]; then
    for i in 1 2 3 4 5; do
        s=$(date +%s%N); "$cli" devices >/dev/null 2>&1; e=$(date +%s%N)
        echo $(((e - s) / 1000000))
    done >"$work/cli_start.txt"
    cli_start=$(median <"$work/cli_start.txt")
fi
printf '%-44s %8s ms\n' "first paint after start (median of 5)" "$paint"
[ -n "$cli" ] && printf '%-44s %8s ms\n' "  reference: tonarium-cli devices, whole run" "$cli_start"

# Peak memory and CPU share over the same interval.
/usr/bin/time -v "$gui" 2>"$work/gui_time.txt" &
tpid=$!
pids+=("$tpid")
for i in $(seq 100); do
    gpid=$(pgrep -n -P "$tpid" tonarium) && break
    sleep 0.05
done
if [ -n "$cli" ]; then
    /usr/bin/time -v "$cli" play --seconds $((secs + 4)) >/dev/null 2>"$work/cli_time.txt" &
    cpid_time=$!
    pids+=("$cpid_time")
    for i in $(seq 100); do
        cpid=$(pgrep -n -P "$cpid_time" tonarium-cli) && break
        sleep 0.05
    done
fi
server=$PULSE_PID
sleep 2  # past start-up
g0=$(cpu_ticks "$gpid"); s0=$(cpu_ticks "$server")
[ -n "$cli" ] && c0=$(cpu_ticks "$cpid")
t0=$(date +%s%N)
sleep "$secs"
g1=$(cpu_ticks "$gpid"); s1=$(cpu_ticks "$server")
[ -n "$cli" ] && c1=$(cpu_ticks "$cpid")
t1=$(date +%s%N)
close_panel "$gpid" 2>/dev/null
wait "$tpid"
[ -n "$cli" ] && wait "$cpid_time"
pids=()

hz=$(getconf CLK_TCK)
share() { awk -v t="$1" -v hz="$hz" -v ns="$2" 'BEGIN { printf "%.2f", 100 * t / hz / (ns / 1e9) }'; }
peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
ns=$((t1 - t0))
printf '%-44s %8s %% of one core\n' "CPU share playing the defaults, ${secs} s" "$(share $((g1 - g0)) $ns)"
[ -n "$cli" ] && printf '%-44s %8s %% of one core\n' "  reference: tonarium-cli play, same interval" "$(share $((c1 - c0)) $ns)"
printf '%-44s %8s %% of one core\n' "  sound server, same interval" "$(share $((s1 - s0)) $ns)"
printf '%-44s %8s kB\n' "peak resident memory" "$(peak "$work/gui_time.txt")"
[ -n "$cli" ] && printf '%-44s %8s kB\n' "  reference: tonarium-cli play" "$(peak "$work/cli_time.txt")"
