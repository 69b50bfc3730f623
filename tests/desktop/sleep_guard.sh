#!/usr/bin/env bash
# The sleep lock against python3-dbusmock: its logind template on a private
# system bus, and a mocked desktop portal (portal_mock.py) on a private
# session bus, with desktop_driver as the player.
# usage: sleep_guard.sh DESKTOP_DRIVER
set -u
DRIVER=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/require.sh"
require dbus-daemon dbus-send
# Debian's python3 carries dbusmock; the first python3 on PATH may not.
if ! /usr/bin/python3 -c "import dbusmock" 2>/dev/null; then
    [ -n "${CI:-}" ] && { echo "FAIL: not installed: python3-dbusmock"; exit 1; }
    echo "skipped: not installed: python3-dbusmock"
    exit 77
fi
. "$here/buses.sh"

start_bus system
start_bus session
export DBUS_SYSTEM_BUS_ADDRESS=$system_ADDRESS DBUS_SESSION_BUS_ADDRESS=$session_ADDRESS

start_logind() {
    /usr/bin/python3 -m dbusmock --template logind -l "$DIR/logind.log" >>"$DIR/logind.out" 2>&1 &
    logind_mock=$!
    children+=($!)
    wait_owner "$system_ADDRESS" org.freedesktop.login1 || { echo "FAIL: the logind mock did not start"; exit 1; }
}

start_portal() {  # start_portal [JSON PARAMETERS]
    /usr/bin/python3 -m dbusmock --template "$here/portal_mock.py" -p "${1:-{\}}" -l "$DIR/portal.log" \
        >>"$DIR/portal.out" 2>&1 &
    portal_mock=$!
    children+=($!)
    wait_owner "$session_ADDRESS" org.freedesktop.portal.Desktop || { echo "FAIL: the portal mock did not start"; exit 1; }
}

stop_service() {  # stop_service PID BUS_ADDRESS NAME
    kill "$1"
    wait_exit "$1" 5
    for ((i = 0; i < 100; i++)); do
        has_owner "$2" "$3" || return 0
        sleep 0.05
    done
}

# logind's inhibitors, one a line: WHAT|WHO|WHY|MODE
inhibitors() {
    dbus-send --bus="$system_ADDRESS" --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 \
        org.freedesktop.login1.Manager.ListInhibitors 2>&1 |
        awk '/struct {/ { n = 0; line = ""; next }
             /string "/ && n < 4 { sub(/^ *string "/, ""); sub(/"$/, ""); line = line (n++ ? "|" : "") $0 }
             /}/ && line != "" { print line; line = "" }'
}

ours="idle|Tonarium Mixer|Playing sound|block"

wait_inhibitors() {  # wait_inhibitors EXPECTED WHEN
    local i
    for ((i = 0; i < 100; i++)); do
        [ "$(inhibitors)" = "$1" ] && return 0
        sleep 0.05
    done
    fail "$2: logind's inhibitors are '$(inhibitors)', not '$1'"
}


# A repeated value must cause no bus work; give the thread the time it would take.
settle() { sleep 0.3; }

start_logind

# --- No portal: logind's "idle" lock, held exactly while sounding.
start_driver guard
say guard "sounding 1"
wait_inhibitors "$ours" "sounding 1"
say guard "sounding 1"
settle
check "a repeated sounding 1 took the lock again" [ "$(count "$DIR/logind.log" ' Inhibit ')" = 1 ]
check "not the lock we expect: $(grep ' Inhibit ' "$DIR/logind.log")" \
    grep -q 'Inhibit "idle" "Tonarium Mixer" "Playing sound" "block"$' "$DIR/logind.log"
say guard "sounding 0"
wait_inhibitors "" "sounding 0"
say guard "sounding 1"
wait_inhibitors "$ours" "sounding 1 again"
say guard "suspend"
wait_inhibitors "" "suspend"
wait_for "$DIR/logind.log" ' Suspend False$' 3 || fail "suspend did not call Suspend(false): $(cat "$DIR/logind.log")"
# After waking, sound that plays takes the lock anew.
say guard "sounding 1"
wait_inhibitors "$ours" "sounding 1 after a suspend"
say guard "stop-guard"
wait_for "$DIR/guard.out" "^sleep lock stopped$" 5 || fail "stop-guard did not return"
wait_inhibitors "" "the sleep lock's destructor"
say guard quit
wait_exit "$guard_PID" 5 || fail "the driver did not end"

# The lock ends with the program.
start_driver ending
say ending "sounding 1"
wait_inhibitors "$ours" "sounding 1 before quitting"
say ending quit
wait_exit "$ending_PID" 5 || fail "the driver did not end while sounding"
wait_inhibitors "" "the program ended"

# A suspend asked for just before the program ends still happens (play's sleep timer does that).
suspends=$(count "$DIR/logind.log" ' Suspend False$')
start_driver last
say last "sounding 1"
wait_inhibitors "$ours" "sounding 1 before the last suspend"
say last "suspend"
say last quit
wait_exit "$last_PID" 5 || fail "the driver did not end after suspend"
wait_inhibitors "" "suspend and quit"
check "suspend just before quitting was lost" [ "$(count "$DIR/logind.log" ' Suspend False$')" = $((suspends + 1)) ]

# --- A frozen system bus blocks neither the player nor the end of the lock.
start_driver frozen
say frozen "sounding 1"
wait_inhibitors "$ours" "sounding 1 before the bus froze"
say frozen "sounding 0"
wait_inhibitors "" "sounding 0 before the bus froze"
kill -STOP "$system_PID"
say frozen "sounding 1"
say frozen "echo still here"
wait_for "$DIR/frozen.out" "^still here$" 2 || fail "SetSounding blocked on a frozen bus"
start=$(date +%s%N)
say frozen "stop-guard"
wait_for "$DIR/frozen.out" "^sleep lock stopped$" 6 || fail "the sleep lock did not end with a frozen bus"
echo "the sleep lock ended $((($(date +%s%N) - start) / 1000000)) ms after the order, system bus frozen"
kill -CONT "$system_PID"
say frozen quit
wait_exit "$frozen_PID" 5 || fail "the driver did not end after a frozen bus"
wait_inhibitors "" "after the frozen bus"
check "a frozen bus is worth one line at most: $(cat "$DIR/frozen.err")" [ "$(wc -l <"$DIR/frozen.err")" -le 1 ]

# --- A portal runs: its Inhibit, never logind's; its request closed on every let-go.
start_portal
inhibit_count=$(count "$DIR/logind.log" ' Inhibit ')
suspend_count=$(count "$DIR/logind.log" ' Suspend ')
start_driver portal
step=0
while IFS='|' read -r order event; do
    say portal "$order"
    case $event in
    taken)
        step=$((step + 1))
        wait_count "$DIR/portal.log" "^[0-9.]+ Inhibit \"\" 4 \{\"reason\": \"Playing sound\"\}$" $step ||
            fail "$order: portal calls: $(cat "$DIR/portal.log")"
        ;;
    closed)
        wait_for "$DIR/portal.log" "^[0-9.]+ Closed /org/freedesktop/portal/desktop/request/tonarium/t$step$" 3 ||
            fail "$order: request t$step not closed: $(cat "$DIR/portal.log")"
        ;;
    esac
done <<'TABLE'
sounding 1|taken
sounding 0|closed
sounding 1|taken
suspend|closed
sounding 1|taken
stop-guard|closed
TABLE
wait_for "$DIR/logind.log" ' Suspend False$' 3
check "suspend with a portal did not call logind's Suspend" [ "$(count "$DIR/logind.log" ' Suspend ')" = $((suspend_count + 1)) ]
check "logind was asked for a lock beside the portal" [ "$(count "$DIR/logind.log" ' Inhibit ')" = "$inhibit_count" ]
check "logind holds a lock beside the portal: $(inhibitors)" [ -z "$(inhibitors)" ]
# Let go before asking to suspend: the request's Close comes first.
close_time=$(grep " Closed .*/t2$" "$DIR/portal.log" | cut -d' ' -f1)
suspend_time=$(grep ' Suspend ' "$DIR/logind.log" | tail -n1 | cut -d' ' -f1)
awk -v c="$close_time" -v s="$suspend_time" 'BEGIN { exit !(c != "" && s != "" && c <= s) }' ||
    fail "the portal's lock was closed at $close_time, after Suspend at $suspend_time"
say portal "sounding 1"  # the guard is gone: nothing happens
say portal quit
wait_exit "$portal_PID" 5 || fail "the driver did not end with a portal"
[ -s "$DIR/portal.err" ] && fail "said with a portal: $(cat "$DIR/portal.err")"

# The end of the program closes the request too.
start_driver portal_end
say portal_end "sounding 1"
wait_count "$DIR/portal.log" "^[0-9.]+ Inhibit " 4 || fail "no fourth portal lock: $(cat "$DIR/portal.log")"
say portal_end quit
wait_exit "$portal_end_PID" 5 || fail "the driver did not end with a portal"
wait_for "$DIR/portal.log" "Closed /org/freedesktop/portal/desktop/request/tonarium/t4$" 3 ||
    fail "quitting did not close the portal's request: $(cat "$DIR/portal.log")"
stop_service "$portal_mock" "$session_ADDRESS" org.freedesktop.portal.Desktop

# --- A portal that refuses: logind holds the lock instead, and one line says so.
start_portal '{"refuse": true}'
start_driver refused
for round in 1 2; do
    say refused "sounding 1"
    wait_inhibitors "$ours" "round $round with a refusing portal"
    say refused "sounding 0"
    wait_inhibitors "" "round $round with a refusing portal, sounding 0"
done
say refused quit
wait_exit "$refused_PID" 5 || fail "the driver did not end with a refusing portal"
check "a refusing portal: '$(cat "$DIR/refused.err")'" [ "$(wc -l <"$DIR/refused.err")" = 1 ]
check "the line does not name the portal: $(cat "$DIR/refused.err")" grep -q portal "$DIR/refused.err"
stop_service "$portal_mock" "$session_ADDRESS" org.freedesktop.portal.Desktop

# --- No logind: one line per kind of failure, however often it fails.
stop_service "$logind_mock" "$system_ADDRESS" org.freedesktop.login1
start_driver nologind
for round in 1 2 3; do
    say nologind "sounding 1"
    [ $round = 1 ] && { wait_for "$DIR/nologind.err" "awake" 5 || fail "no word of the missing lock"; }
    settle
    say nologind "suspend"
    [ $round = 1 ] && { wait_for "$DIR/nologind.err" "suspend" 5 || fail "no word of the missing suspend"; }
    settle
done
say nologind "echo done"
wait_for "$DIR/nologind.out" "^done$" 2 || fail "the driver is stuck without logind"
say nologind quit
wait_exit "$nologind_PID" 5 || fail "the driver did not end without logind"
check "without logind: '$(cat "$DIR/nologind.err")'" [ "$(wc -l <"$DIR/nologind.err")" = 2 ]

if [ $failed -ne 0 ]; then
    for f in "$DIR"/*.out "$DIR"/*.err "$DIR"/*.log; do
        echo "--- $(basename "$f")"
        cat "$f"
    done
fi
exit $failed
