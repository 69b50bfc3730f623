#!/usr/bin/env bash
# The AppStream metainfo, the .desktop file and the .tonmix file type as the
# desktop reads them: each valid, and telling one story (categories, file
# name, the file type the window opens).
# usage: metainfo_test.sh METAINFO DESKTOP_FILE MIME_XML
set -u
[ $# = 3 ] || { echo "usage: $0 METAINFO DESKTOP_FILE MIME_XML"; exit 2; }
metainfo=$1
desktop=$2
mime_xml=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/require.sh"
require appstreamcli desktop-file-validate update-mime-database
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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

desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"

# The file type: the window's entry, the metainfo and the MIME XML name the
# same types, and the window takes the file it is opened with.
type=application/x-tonarium-mix
from_desktop=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
from_metainfo=$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' "$metainfo" | sort)
from_xml=$(sed -n 's|.*<mime-type type="\([^"]*\)".*|\1|p' "$mime_xml" | sort)
[ "$from_desktop" = $type ] || fail "$(basename "$desktop") opens '$(echo $from_desktop)', not $type"
[ "$from_metainfo" = "$from_desktop" ] || fail "the metainfo provides '$(echo $from_metainfo)', the .desktop file opens '$(echo $from_desktop)'"
[ "$from_xml" = "$from_desktop" ] || fail "$(basename "$mime_xml") defines '$(echo $from_xml)', the .desktop file opens '$(echo $from_desktop)'"
grep -Eq '^Exec=[^ ]+ %[fFuU]$' "$desktop" || fail "the .desktop file's Exec takes no file: $(grep ^Exec= "$desktop")"

# The MIME XML as shared-mime-info reads it, in a database of its own with
# the common types (text/plain) and not the system's, where an installed
# package could hide a fault. update-mime-database reports a bad file but
# still exits 0, so its words count.
if command -v xmllint >/dev/null; then xmllint --noout "$mime_xml" || fail "xmllint $mime_xml"; fi
mkdir -p "$work/mime/packages" "$work/nothing"
cp "$mime_xml" "$work/mime/packages/"
[ -f /usr/share/mime/packages/freedesktop.org.xml ] && cp /usr/share/mime/packages/freedesktop.org.xml "$work/mime/packages/"
XDG_DATA_HOME=$work update-mime-database "$work/mime" >"$work/update.log" 2>&1 || fail "update-mime-database exits $?"
[ -s "$work/update.log" ] && fail "update-mime-database says: $(cat "$work/update.log")"
# weight:type:glob, with no flag: the extension in any case.
grep -qx "[0-9]*:$type:\*\.tonmix" "$work/mime/globs2" || fail "no glob *.tonmix for $type in the database"
grep -qx "$type text/plain" "$work/mime/subclasses" || fail "$type is no kind of text/plain"
[ -f "$work/mime/application/x-tonarium-mix.xml" ] || fail "the database holds no $type"
# A real client finds the type of a mix by its name, in any case.
if command -v gio >/dev/null; then
  printf 'noise = 3\n' >"$work/a.tonmix"
  cp "$work/a.tonmix" "$work/B.TONMIX"
  for f in a.tonmix B.TONMIX; do
    got=$(XDG_DATA_HOME=$work XDG_DATA_DIRS=$work/nothing gio info -a standard::content-type "$work/$f" |
      sed -n 's/^ *standard::content-type: //p')
    [ "$got" = $type ] || fail "gio takes $f for '$got', not $type"
  done
fi

[ $failed = 0 ] && echo "metainfo, $(basename "$desktop") and $(basename "$mime_xml") valid and consistent"
exit $failed
