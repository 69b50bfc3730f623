#!/usr/bin/env bash
# A missing tool skips an end-to-end test on a desk and fails it under CI.
here=$(cd "$(dirname "$0")" && pwd)
run() { env "$@" bash -c ". '$here/require.sh'; require sh no-such-tool-here; exit 0" >/dev/null; echo $?; }
failed=0
[ "$(env -u CI bash -c ". '$here/require.sh'; require sh; echo ok")" = ok ] || { echo "FAIL: present tools do not pass"; failed=1; }
[ "$(run -u CI)" = 77 ] || { echo "FAIL: a missing tool does not skip without CI"; failed=1; }
[ "$(run CI=true)" = 1 ] || { echo "FAIL: a missing tool does not fail under CI"; failed=1; }
exit $failed
