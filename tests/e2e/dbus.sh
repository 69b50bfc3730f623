# Private D-Bus buses for the tests: anyone on one may own any name and send
# anything (the tests play both the program's and the desktop's side), and
# no service is ever started on demand. Source it from bash.
#
#   private_bus DIR NAME   starts a bus with its socket in DIR, as a child of
#                          the shell: sets NAME_ADDRESS and NAME_PID, or
#                          says why and returns 1
private_bus() {
    local dir=$1 name=$2 i
    [ -f "$dir/bus.conf" ] || cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address \
        >"$dir/$name.address" 2>>"$dir/$name.log" &
    printf -v "${name}_PID" %s $!
    for ((i = 0; i < 100; i++)); do
        [ -s "$dir/$name.address" ] && break
        sleep 0.05
    done
    if [ ! -s "$dir/$name.address" ]; then
        echo "the $name bus did not start: $(cat "$dir/$name.log")"
        return 1
    fi
    printf -v "${name}_ADDRESS" %s "$(head -n1 "$dir/$name.address")"
}
