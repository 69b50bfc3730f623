#!/usr/bin/env bash
# usage: desktop_integration.sh SOURCE_DIR BUILD_DIR
# Validates res/tonarium.desktop and checks what an install puts where.
# Skips without desktop-file-validate (fails under CI).
set -eu
src=$1 build=$2
. "$(dirname "$0")/../e2e/require.sh"
require desktop-file-validate
desktop-file-validate "$src/res/tonarium.desktop"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component gui >/dev/null
test -x "$prefix/bin/tonarium" || { echo "bin/tonarium missing"; exit 1; }
cmp "$src/res/tonarium.desktop" "$prefix/share/applications/tonarium.desktop"
for n in 16 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${n}x$n/apps/tonarium.png
    # PNG header: width and height, 8 bits, colour type 6 (RGBA).
    got=$(od -An -tu1 -j16 -N10 "$icon" | tr -s ' ' | sed 's/^ //')
    wh="0 0 $((n / 256)) $((n % 256))"
    want="$wh $wh 8 6"
    [ "$got" = "$want" ] || { echo "$icon: header '$got', expected '$want'"; exit 1; }
done
echo "desktop entry valid; program, entry and 6 icons installed"
