#!/usr/bin/env bash
# The engine's pause and rest on a real sound server: runs the gtest program
# given (engine/server_pause_test.cpp) with a private server of the kind given.
# usage: server_pause.sh pulse|pipewire SERVER_PAUSE_TESTS
set -u
server=$1 tests=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/servers.sh"
use_server "$server"
trap stop EXIT
start || exit 1
"$tests" --gtest_brief=1
