#!/usr/bin/env bash
# The AppStream metainfo as software centres read it: valid, and telling the
# same story as the .desktop file it launches (categories, file name).
# usage: metainfo_test.sh METAINFO DESKTOP_FILE
set -u
metainfo=$1
desktop=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/require.sh"
require appstreamcli
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Errors fail; warnings and hints are shown.
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate --no-net $metainfo"

from_desktop=$(sed -n 's/^Categories=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
from_metainfo=$(sed -n 's|.*<category>\(.*\)</category>.*|\1|p' "$metainfo" | sort)
[ "$from_desktop" = "$from_metainfo" ] ||
  fail "categories differ: $(basename "$desktop") has $(echo $from_desktop), the metainfo $(echo $from_metainfo)"

launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[ "$launchable" = "$(basename "$desktop")" ] || fail "the metainfo launches '$launchable', not $(basename "$desktop")"

id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "$(basename "$metainfo") is not named after its id '$id'"

[ $failed = 0 ] && echo "metainfo valid and consistent with $(basename "$desktop")"
exit $failed
