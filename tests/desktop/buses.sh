# Sourced by the desktop tests: private D-Bus daemons, mock services and
# scripted players (desktop_driver), all children of the test and all gone
# when it ends. Every wait is bounded.
#
#   start_bus NAME                a private bus: ${NAME}_ADDRESS, ${NAME}_PID
#   start_driver NAME [ENV...]    a driver reading orders from `say NAME ...`,
#                                 writing $DIR/NAME.out and $DIR/NAME.err; ${NAME}_PID
#   say NAME LINE                 one order to a driver
#   wait_for FILE REGEX [SECONDS] true once a line of FILE matches
#   count FILE REGEX              how many lines of FILE match
#   wait_count FILE REGEX N       true once N lines of FILE match (5 s at most)
#   eventually SECONDS COMMAND... true once COMMAND succeeds
#   wait_exit PID [SECONDS]       true once PID has ended (reaped, its status in $exit_status)
#   check WHAT COMMAND...         runs the command; on failure says WHAT failed
DIR=$(mktemp -d)
children=()
failed=0

finish() {
    local pid
    for pid in "${children[@]}"; do
        kill -CONT "$pid" 2>/dev/null  # a frozen daemon cannot end otherwise
        kill "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$DIR"
}
trap finish EXIT

fail() {
    echo "FAIL: $*"
    failed=1
}

check() {
    local what=$1
    shift
    "$@" || fail "$what"
}

. "$(dirname "${BASH_SOURCE[0]}")/../e2e/dbus.sh"

wait_for() {
    local file=$1 regex=$2 seconds=${3:-5} i
    for ((i = 0; i < seconds * 20; i++)); do
        grep -Eq -- "$regex" "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

count() { grep -Ec -- "$2" "$1" 2>/dev/null; }

wait_count() {
    local i
    for ((i = 0; i < 100; i++)); do
        [ "$(count "$1" "$2")" = "$3" ] && return 0
        sleep 0.05
    done
    return 1
}

eventually() {
    local seconds=$1 i
    shift
    for ((i = 0; i < seconds * 20; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# A zombie still answers kill -0: look at its state instead.
ended() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 0
    [ -z "$state" ] || [ "$state" = Z ]
}

wait_exit() {
    local pid=$1 seconds=${2:-5} i
    for ((i = 0; i < seconds * 20; i++)); do
        if ended "$pid"; then
            wait "$pid" 2>/dev/null
            exit_status=$?
            return 0
        fi
        sleep 0.05
    done
    return 1
}

start_bus() {
    private_bus "$DIR" "$1" || { echo "FAIL: the $1 bus did not start"; exit 1; }
    local pid_var=${1}_PID
    children+=("${!pid_var}")
}

# has_owner ADDRESS NAME
has_owner() {
    dbus-send --bus="$1" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:"$2" 2>/dev/null | grep -q true
}

wait_owner() {
    local i
    for ((i = 0; i < 200; i++)); do
        has_owner "$1" "$2" && return 0
        sleep 0.05
    done
    return 1
}

start_driver() {
    local name=$1 fd
    shift
    rm -f "$DIR/$name.in"
    mkfifo "$DIR/$name.in"
    # env execs the driver, so $! is the driver itself.
    env "$@" "$DRIVER" <"$DIR/$name.in" >"$DIR/$name.out" 2>"$DIR/$name.err" &
    children+=($!)
    printf -v "${name}_PID" %s $!
    exec {fd}>"$DIR/$name.in"
    printf -v "${name}_FD" %s "$fd"
    wait_for "$DIR/$name.out" "media controls" 5 || fail "driver $name did not start"
}

say() {
    local fd_var=${1}_FD
    printf '%s\n' "$2" >&"${!fd_var}"
}
