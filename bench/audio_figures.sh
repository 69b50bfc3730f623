#!/bin/bash
# usage: audio_figures.sh BUILD_DIR [SECONDS] [SERVERS]
# Figures of the sound path, each beside a reference measured in the same run
# on a private null sink (SERVERS: "pulse", "pipewire" or both, the default,
# one after the other). Prints a table to paste into the README.
#
# a) CPU share (% of one core: the run time the scheduler counts for every
#    thread, /proc/PID/task/*/schedstat, to the nanosecond, over SECONDS,
#    default 20) and wake-ups per second (voluntary and involuntary context
#    switches of every thread, /proc/PID/task/*/status) while playing:
#    `tonarium-cli play` and the window `tonarium`, both with the defaults,
#    and `paplay` of a long WAV, all at once, beside `pacat --latency-msec=40`
#    fed from /dev/zero over the same interval; ROUNDS (default 3) such
#    intervals, each with the programs started afresh, and the median of each
#    figure and of each ratio to pacat's in the same round, with the rounds'
#    lowest and highest. The sound server's own share is printed too. (In a
#    virtual machine every program's share can triple for a while; the
#    ratio within a round holds better.)
# b) key-to-ear latency: the window, its panel zeroed (Tab Tab Space presses
#    "Zero": no arpeggio, no echo, silence), gets the key G (tone 5, 528 Hz at
#    the key volume) pressed 20 times 0.602 s apart (each press 2 ms later
#    against the 40 ms blocks than the one before, so the presses sweep a
#    whole block; at 0.6 s all would land at the same point of it); keylatency.py stamps each
#    key event and a capture of the monitor on one clock and measures the
#    delay to the tone's onset (the method and its error are in its header:
#    within about 5 ms on PulseAudio, a 23 ms quantum on PipeWire). Reference:
#    the same measurement for a tone written, 10 ms at a time, into a
#    playback stream with a 40 ms target kept full (what `pacat
#    --latency-msec=40` fed from a file does): a program that queues 40 ms
#    ahead. Both figures end where the server hands the sample to the sink;
#    for the reference, the server's own estimate is printed beside it.
# c) peak resident memory (the kernel's, from wait4) and time from start to
#    the window being mapped (a MapNotify on the root window, so no polling),
#    median of 5 each, beside a minimal Qt 6 dialog built here with g++. Both
#    stay up 1 s after mapping. Goals: at most 1.3x the memory, mapped within
#    2x the time. Measured on the first server only.
#
# d) an idle window's wake-ups: the window playing one tone, its arpeggio
#    off (`arp = []`) and nothing moving, beside the minimal Qt 6 dialog,
#    both over SECONDS from 5 s after start (past the save of the opened mix
#    as the last one, 3 s in): the window's own thread (the process's first)
#    and every thread. Goal: the window thread wakes no more than the
#    dialog's.
#
# PARTS (default "cpu latency window idle") runs only the parts named,
# ROUNDS (default 3) the rounds of a), and PRESSES (default 20) the key
# presses of b) and of its reference: a median of 20 moves by about 5 ms from
# run to run on PipeWire.
#
# bench/gui_figures.sh stays as it is: first paint and the window's CPU
# beside tonarium-cli. Needs Xvfb, /usr/bin/python3 with numpy, sox, g++,
# pkg-config and Qt 6 development files, pulseaudio-utils; for PipeWire also
# pipewire, pipewire-pulse and wireplumber.
set -u
build=$(cd "${1:?usage: audio_figures.sh BUILD_DIR [SECONDS] [SERVERS]}" && pwd)
secs=${2:-20}
servers=${3:-pulse pipewire}
parts=${PARTS:-cpu latency window idle}
presses=${PRESSES:-20}
rounds=${ROUNDS:-3}
here=$(cd "$(dirname "$0")" && pwd)
e2e=$here/../tests/e2e
gui=$build/app/tonarium
cli=$build/cli/tonarium-cli
py=/usr/bin/python3
for f in "$gui" "$cli"; do
    [ -x "$f" ] || { echo "no $f: build tonarium and tonarium-cli first"; exit 1; }
done
for tool in Xvfb xdotool pactl pacat paplay sox g++ pkg-config; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
$py -c 'import numpy' 2>/dev/null || { echo "$py has no numpy"; exit 1; }
source "$e2e/pipewire.sh"  # brings pulse.sh along
source "$e2e/gui_display.sh"

work=$(mktemp -d)
kids=()
server=
cleanup() {
    local p
    for p in "${kids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    kids=()
    case $server in
        pulse) stop_pulse ;;
        pipewire) stop_pipewire ;;
    esac
    server=
}
trap 'cleanup; stop_xvfb; rm -rf "$work"' EXIT
start_xvfb || exit 1
caption='^Freeware Tonarium Mixer'
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Per second over the caller's `ns` nanoseconds.
persec() { awk -v n="$1" -v ns="$ns" 'BEGIN { printf "%.1f", n / (ns / 1e9) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
rows=()
fmt='| %-32s | %-22s | %22s | %-30s | %22s | %-18s |'
row() { rows+=("$(printf "$fmt" "$@")"); }

# ---- minimal dialog, built once ----
# shellcheck disable=SC2046
g++ -O2 -fPIC -o "$work/dialog" "$here/minimal_dialog.cpp" $(pkg-config --cflags --libs Qt6Widgets) ||
    { echo "cannot build the minimal dialog"; exit 1; }

start_server() {
    server=$1
    local s e
    s=$(date +%s%N)
    case $1 in
        pulse) start_pulse || return 1 ;;
        pipewire) start_pipewire || return 1 ;;
    esac
    e=$(date +%s%N)
    echo "started $1 in $(((e - s) / 1000000)) ms" >&2
    server_pids=${PULSE_PID:-}
    [ "$1" = pipewire ] && server_pids="$PIPEWIRE_PID $WIREPLUMBER_PID $PIPEWIRE_PULSE_PID"
    server_name=$(pactl info 2>/dev/null | sed -n 's/^Server Name: //p; s/^Server Version: / /p' | tr -d '\n')
    # The first playback after a start can be short.
    "$cli" play --seconds 0.3 >/dev/null 2>&1
}

runtime() {  # pid...: nanoseconds their threads have run, summed
    local p f t=0
    for p in "$@"; do
        for f in /proc/"$p"/task/*/schedstat; do
            t=$((t + $(cut -d' ' -f1 "$f" 2>/dev/null || echo 0)))
        done
    done
    echo $t
}
switches() {  # pid: "tid count name" for each of its threads
    local f
    for f in /proc/"$1"/task/*/status; do
        awk -v f="$f" '/^Name:/ { name = $2 } /^(non)?voluntary_ctxt_switches/ { n += $2 }
            END { split(f, p, "/"); print p[5], n, name }' "$f" 2>/dev/null
    done
}
by_thread() {  # before-file after-file: "name switches" of the busiest threads
    awk 'NR == FNR { b[$1] = $2; next } { d[$3] += $2 - ($1 in b ? b[$1] : 0) }
        END { for (n in d) if (d[n] > 0) print n, d[n] }' "$1" "$2" | sort -k2,2nr | head -n 4 | tr '\n' ' '
}
wakeups() {  # before-file after-file: switches between them, threads that came later counted whole
    awk 'NR == FNR { b[$1] = $2; next } { n += $2 - ($1 in b ? b[$1] : 0) } END { print n + 0 }' "$1" "$2"
}
close_window() {  # pid: Escape to its window, then wait for the exit
    local wid
    wid=$(timeout 10 xdotool search --sync --onlyvisible --pid "$1" --name "$caption" | head -n1)
    [ -n "$wid" ] && xdotool windowfocus --sync "$wid" key Escape
    for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

cpu_round() {  # label: one interval with all four playing; appends "name share wake-ups" lines
    local label=$1 ns s0 s1 t0 t1 p
    "$cli" play --seconds $((secs + 10)) >/dev/null 2>"$work/cli.err" & local cpid=$!
    "$gui" 2>"$work/gui.err" & local gpid=$!
    pacat --latency-msec=40 --raw --format=s16le --rate=44100 --channels=1 </dev/zero & local rpid=$!
    paplay "$work/long.wav" & local ppid=$!
    kids=("$cpid" "$gpid" "$rpid" "$ppid")
    sleep 3  # past start-up
    declare -A c0 c1
    for p in cli:$cpid gui:$gpid ref:$rpid wav:$ppid; do
        c0[${p%%:*}]=$(runtime "${p#*:}")
        switches "${p#*:}" >"$work/sw0.${p%%:*}"
    done
    s0=$(runtime $server_pids)
    t0=$(date +%s%N)
    sleep "$secs"
    for p in cli:$cpid gui:$gpid ref:$rpid wav:$ppid; do
        c1[${p%%:*}]=$(runtime "${p#*:}")
        switches "${p#*:}" >"$work/sw1.${p%%:*}"
    done
    s1=$(runtime $server_pids)
    t1=$(date +%s%N)
    for p in cli:$cpid gui:$gpid ref:$rpid wav:$ppid; do
        kill -0 "${p#*:}" 2>/dev/null || echo "warning: ${p%%:*} ended during the run" >&2
    done
    kill -TERM "$cpid"; wait "$cpid" 2>/dev/null
    close_window "$gpid"
    kill "$rpid" "$ppid" 2>/dev/null; wait "$rpid" "$ppid" 2>/dev/null
    kids=()
    ns=$((t1 - t0))
    share() { awk -v t="$1" -v ns="$ns" 'BEGIN { printf "%.3f", 100 * t / ns }'; }
    for p in cli gui ref wav; do
        echo "$p $(share $((c1[$p] - c0[$p]))) $(persec "$(wakeups "$work/sw0.$p" "$work/sw1.$p")")" >>"$work/cpu.$label"
    done
    echo "server $(share $((s1 - s0))) 0" >>"$work/cpu.$label"
    echo "  round ($label), CPU %: $(tail -n 5 "$work/cpu.$label" | awk '{ printf "%s %s  ", $1, $2 }')" >&2
    for p in "cli:tonarium-cli play" "gui:tonarium (window)" "ref:pacat"; do
        echo "  switches by thread over ${secs} s ($label), ${p#*:}: $(by_thread "$work/sw0.${p%%:*}" "$work/sw1.${p%%:*}")" >&2
    done
    [ -s "$work/cli.err" ] && sed 's/^/  tonarium-cli: /' "$work/cli.err" >&2
}

cpu_figures() {
    local label=$1 r p f
    sox -n -r 44100 -c 1 -b 16 "$work/long.wav" synth $((secs + 10)) sine 440 vol 0.25
    : >"$work/cpu.$label"
    for r in $(seq "$rounds"); do cpu_round "$label"; done
    # column 2 or 3 of each round: the median, "(lowest-highest)" with more than one round
    figure() {
        local v
        v=$(awk -v n="$1" -v c="$2" '$1 == n { print $c }' "$work/cpu.$label" | sort -n)
        if [ "$(wc -l <<<"$v")" -gt 1 ]; then
            echo "$(median <<<"$v") ($(head -n1 <<<"$v")-$(tail -n1 <<<"$v"))"
        else
            echo "$v"
        fi
    }
    # the median over the rounds of each round's ratio to pacat's
    rratio() {
        local m
        m=$(awk -v n="$1" -v c="$2" '$1 == "ref" { r[++i] = $c } $1 == n { v[++j] = $c }
            END { for (k = 1; k <= j; k++) if (r[k] > 0) print v[k] / r[k] }' "$work/cpu.$label" | median)
        if [ -n "$m" ]; then ratio "$m" 1; else echo -; fi
    }
    for f in "2:CPU % of a core" "3:wake-ups/s"; do
        for p in "cli:tonarium-cli play" "gui:tonarium (window)" "wav:paplay, long WAV"; do
            row "${f#*:}, $label" "${p#*:}" "$(figure "${p%%:*}" "${f%%:*}")" "pacat --latency-msec=40 <zero" \
                "$(figure ref "${f%%:*}")" "$(rratio "${p%%:*}" "${f%%:*}")"
        done
    done
    row "CPU % of a core, $label" "sound server, all 4" "$(figure server 2)" "" "" ""
}

latency_figures() {
    local label=$1 gpid wid k r
    "$gui" 2>"$work/gui.err" & gpid=$!
    kids=("$gpid")
    wid=$(timeout 15 xdotool search --sync --onlyvisible --name "$caption" | head -n1)
    if [ -z "$wid" ]; then
        echo "no window for the latency run" >&2
    else
        xdotool windowfocus --sync "$wid"
        # The scale list has the focus; Tab twice reaches "Zero".
        xdotool key --delay 100 Tab Tab space
        sleep 1.5
        $py "$here/keylatency.py" key --presses "$presses" --interval 0.602 --hold 0.25 >"$work/key.txt" 2>&1
    fi
    close_window "$gpid"
    kids=()
    $py "$here/keylatency.py" stream --buffer-ms 40 --presses "$presses" --interval 0.602 --hold 0.25 >"$work/ref.txt" 2>&1
    sed "s/^/  key ($label): /" "$work/key.txt" | grep -v ': press [0-9]*: [0-9.-]* ms$' >&2
    sed "s/^/  stream ($label): /" "$work/ref.txt" | grep -v ': press [0-9]*: [0-9.-]* ms$' >&2
    field() { awk -v f="$2" '/^median/ { for (i = 1; i < NF; i++) if ($i == f) print $(i + 1) }' "$1"; }
    k=$(field "$work/key.txt" median); r=$(field "$work/ref.txt" median)
    local ref="stream, 40 ms kept full"
    row "key-to-ear ms, median, $label" "tonarium, key G" "${k:-failed}" "$ref" "${r:-failed}" "$(ratio "${k:-0}" "${r:-0}")"
    row "  p10-p90" "" "$(field "$work/key.txt" p10)-$(field "$work/key.txt" p90)" "" \
        "$(field "$work/ref.txt" p10)-$(field "$work/ref.txt" p90)" ""
    row "  libpulse's own estimate" "" "" "" "$(awk '/^median/ { print $NF }' "$work/ref.txt")" ""
    row "  min-max, presses measured" "" \
        "$(field "$work/key.txt" min)-$(field "$work/key.txt" max), $(field "$work/key.txt" n)" "" \
        "$(field "$work/ref.txt" min)-$(field "$work/ref.txt" max), $(field "$work/ref.txt" n)" ""
}

idle_figures() {
    local label=$1 gpid dpid ns t0 t1
    printf 'levels = [0, 0, 0, 0, 300, 0, 0, 0, 0]\narp = []\necho-level = 0\n' >"$work/idle.tonmix"
    mkdir -p "$work/idle_home"
    HOME=$work/idle_home XDG_CONFIG_HOME=$work/idle_home/.config "$gui" "$work/idle.tonmix" 2>"$work/gui.err" & gpid=$!
    "$work/dialog" $(((secs + 5) * 1000)) & dpid=$!
    kids=("$gpid" "$dpid")
    # Past start-up, and past the save of the opened mix as the last one,
    # 3 s after it: work, once.
    sleep 5
    switches "$gpid" >"$work/idle0.gui"
    switches "$dpid" >"$work/idle0.dlg"
    t0=$(date +%s%N)
    sleep "$secs"
    switches "$gpid" >"$work/idle1.gui"
    switches "$dpid" >"$work/idle1.dlg"
    t1=$(date +%s%N)
    close_window "$gpid"
    kill "$dpid" 2>/dev/null; wait "$dpid" 2>/dev/null
    kids=()
    ns=$((t1 - t0))
    first_thread() { awk -v t="$3" 'NR == FNR { if ($1 == t) b = $2; next } $1 == t { print $2 - b }' "$1" "$2"; }
    local gw dw ga da
    gw=$(persec "$(first_thread "$work/idle0.gui" "$work/idle1.gui" "$gpid")")
    dw=$(persec "$(first_thread "$work/idle0.dlg" "$work/idle1.dlg" "$dpid")")
    ga=$(persec "$(wakeups "$work/idle0.gui" "$work/idle1.gui")")
    da=$(persec "$(wakeups "$work/idle0.dlg" "$work/idle1.dlg")")
    row "idle wake-ups/s, window thread, $label" "tonarium, arp off" "$gw" "minimal Qt 6 dialog" "$dw" "$(awk -v a="$gw" -v b="$dw" 'BEGIN { printf "%+.1f/s", a - b }')"
    row "idle wake-ups/s, all threads, $label" "tonarium, arp off" "$ga" "minimal Qt 6 dialog" "$da" "$(ratio "$ga" "$da")"
    echo "  idle switches by thread over ${secs} s ($label): $(by_thread "$work/idle0.gui" "$work/idle1.gui")" >&2
}

window_figures() {
    local i
    for i in 1 2 3 4 5; do
        $py "$here/mapped.py" --keep 1 -- "$gui" >>"$work/gui_map.txt"
        $py "$here/mapped.py" --keep 5 -- "$work/dialog" 1000 >>"$work/dlg_map.txt"
    done
    local gm dm gr dr
    gm=$(awk '$1 != "-" { print $1 }' "$work/gui_map.txt" | median)
    dm=$(awk '$1 != "-" { print $1 }' "$work/dlg_map.txt" | median)
    gr=$(awk '{ print $2 }' "$work/gui_map.txt" | median)
    dr=$(awk '{ print $2 }' "$work/dlg_map.txt" | median)
    local rows_before=("${rows[@]}")
    rows=()
    row "peak RSS kB, median of 5" "tonarium" "$gr" "minimal Qt 6 dialog" "$dr" "$(ratio "$gr" "$dr") (goal 1.3x)"
    row "start to mapped ms, median of 5" "tonarium" "$gm" "minimal Qt 6 dialog" "$dm" "$(ratio "$gm" "$dm") (goal 2x)"
    window_rows=("${rows[@]}")
    rows=("${rows_before[@]}")
}

first=1
header=()
for s in $servers; do
    if ! start_server "$s"; then
        echo "no $s server: skipped" >&2
        cleanup
        continue
    fi
    header+=("$s: $server_name")
    case " $parts " in *" cpu "*) cpu_figures "$s" ;; esac
    case " $parts " in *" latency "*) latency_figures "$s" ;; esac
    case " $parts " in *" window "*) [ "$first" = 1 ] && window_figures ;; esac
    case " $parts " in *" idle "*) idle_figures "$s" ;; esac
    first=0
    cleanup
done

echo
echo "Sound path figures, $(date -u +%Y-%m-%d), ${secs} s, $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n1)"
for h in "${header[@]}"; do echo "  $h"; done
echo
printf "$fmt\n" "figure" "program" "value" "reference, same run" "value" "ratio"
printf "$fmt\n" "" "" "" "" "" "" | sed 's/ /-/g'
for r in "${rows[@]}" "${window_rows[@]}"; do echo "$r"; done
