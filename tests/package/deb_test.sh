#!/usr/bin/env bash
# The Debian package as a user's machine takes it: built with cpack from a
# configured build directory, clean for lintian, installed with apt-get, the
# installed programs and files working (the .tonmix type known to the desktop
# with the window that opens it), and nothing left after removal.
# Installing needs root or passwordless sudo; without, the test stops after
# the checks of the package file (exit 77).
# usage: deb_test.sh BUILD_DIR
set -u
[ $# = 1 ] || { echo "usage: $0 BUILD_DIR"; exit 2; }
build=$(cd "$1" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/require.sh"
require cpack lintian dpkg-deb dpkg-shlibdeps apt-get desktop-file-validate update-desktop-database \
  update-mime-database appstreamcli man /usr/bin/python3
failed=0
fail() { echo "FAIL: $*"; failed=1; }

work=$(mktemp -d)
chmod 755 "$work"  # apt's unprivileged fetcher reads the .deb from here
installed_by_us=0
cleanup() {
  if [ $installed_by_us = 1 ] && dpkg-query -W -f='${Status}' tonarium 2>/dev/null | grep -q "ok installed"; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tonarium >/dev/null
  fi
  rm -rf "$work"
}
SUDO=""
trap cleanup EXIT

echo "--- building the package"
cmake --build "$build" || { echo "FAIL: the build failed"; exit 1; }
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work") || { echo "FAIL: cpack failed"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$work/tonarium_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"); cpack made: $(cd "$work" && ls ./*.deb 2>/dev/null)"; exit 1; }
echo "made $(basename "$deb")"

echo "--- the package file"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tonarium ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = sound ] || fail "Section is '$(field Section)', not sound"
for f in Maintainer Homepage; do [ -n "$(field $f)" ] || fail "no $f"; done
# The long description is the lines after the summary.
[ "$(field Description | wc -l)" -gt 2 ] || fail "no long description: $(field Description)"
# dpkg-shlibdeps found the libraries the programs link.
for lib in libc6 libsndfile1 libpulse0 libqt6widgets6; do
  field Depends | grep -q "\b$lib\b" || fail "Depends lacks $lib: $(field Depends)"
done

# Every file and directory the package holds: mode, owner, path.
listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')
for path in ./usr/bin/tonarium ./usr/bin/tonarium-cli ./usr/share/applications/tonarium.desktop \
  ./usr/share/metainfo/example.tonarium.Mixer.metainfo.xml ./usr/share/man/man1/tonarium-cli.1.gz ./usr/share/man/man1/tonarium.1.gz \
  ./usr/share/doc/tonarium/copyright ./usr/share/doc/tonarium/changelog.gz ./usr/share/mime/packages/tonarium-mix.xml \
  ./usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/tonarium.png; do
  grep -q " $path$" <<<"$listing" || fail "the package lacks $path"
done
while read -r mode owner path; do
  case $path in
    */) want=drwxr-xr-x ;;
    ./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
  [ "$owner" = root/root ] || fail "$path is owned by $owner, not root/root"
done <<<"$listing"

# Debian's man pages are gzipped at the best level with no name or time in the header.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/tonarium-cli.1.gz >"$work/man.gz"
gzip -lv "$work/man.gz" >/dev/null 2>&1 && [ "$(od -An -tu1 -j3 -N7 "$work/man.gz" | tr -s ' ')" = " 0 0 0 0 0 2 3" ] ||
  fail "the man page is not gzipped with -9n (flags, time, level, system: $(od -An -tu1 -j3 -N7 "$work/man.gz"))"

echo "--- lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

if [ "$(id -u)" != 0 ]; then
  if sudo -n true 2>/dev/null; then
    SUDO="sudo -n"
  else
    echo "skipped: installing the package needs root or passwordless sudo"
    [ $failed = 0 ] && exit 77
    exit 1
  fi
fi

echo "--- installing"
if dpkg-query -W -f='${Status}' tonarium 2>/dev/null | grep -q "ok installed"; then
  echo "FAIL: tonarium is installed already; this test installs and removes it, so remove it first"
  exit 1
fi
installed_by_us=1
# What the package needs, not what it recommends (a browser opener, themes), which would come from the archive.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" || { echo "FAIL: apt-get install failed"; exit 1; }
files=$(dpkg -L tonarium) || fail "dpkg -L tonarium"

echo "--- the installed programs and files"
/usr/bin/tonarium-cli --help >"$work/help" || fail "tonarium-cli --help exits $?"
grep -q "^Usage: tonarium-cli" "$work/help" || fail "tonarium-cli --help says: $(head -3 "$work/help")"
/usr/bin/tonarium-cli render --seconds 1 "$work/x.wav" || fail "tonarium-cli render exits $?"
# Walks the chunks itself: the header may be WAVE_FORMAT_EXTENSIBLE with JUNK
# kept for RF64, which not every reader takes.
frames=$(/usr/bin/python3 - "$work/x.wav" <<'PY' 2>&1
import struct, sys
d = open(sys.argv[1], "rb").read()
if d[:4] != b"RIFF" or d[8:12] != b"WAVE":
    sys.exit("not a RIFF WAVE file: %r" % d[:12])
pos, fmt, frames = 12, None, None
while pos + 8 <= len(d):
    cid, size = d[pos:pos + 4], struct.unpack("<I", d[pos + 4:pos + 8])[0]
    if cid == b"fmt ":
        fmt = struct.unpack("<HHIIHH", d[pos + 8:pos + 24])
    elif cid == b"data" and fmt:
        frames = min(size, len(d) - pos - 8) // fmt[4]
    pos += 8 + size + (size & 1)
if not fmt or frames is None:
    sys.exit("no fmt or data chunk")
print(frames, fmt[1], fmt[5], fmt[2])
PY
)
[ "$frames" = "44100 1 16 44100" ] || fail "render --seconds 1 wrote no WAV of 44100 16-bit mono samples at 44100 Hz: $frames"
desktop-file-validate /usr/share/applications/tonarium.desktop || fail "desktop-file-validate on the installed .desktop file"
grep -q '^MimeType=application/x-tonarium-mix;$' /usr/share/applications/tonarium.desktop ||
  fail "the installed .desktop file opens no mix files: $(grep ^MimeType= /usr/share/applications/tonarium.desktop)"
# The triggers of shared-mime-info and desktop-file-utils took in the file
# type and the window that opens it; a real client sees both.
mix_glob() { grep -qx '[0-9]*:application/x-tonarium-mix:\*\.tonmix' /usr/share/mime/globs2; }
mix_opener() { grep -q '^application/x-tonarium-mix=.*tonarium\.desktop' /usr/share/applications/mimeinfo.cache 2>/dev/null; }
mix_glob || fail "the MIME database has no *.tonmix after installing"
mix_opener || fail "mimeinfo.cache names no tonarium.desktop for application/x-tonarium-mix after installing"
if command -v gio >/dev/null; then
  printf 'noise = 3\n' >"$work/m.TonMix"
  got=$(gio info -a standard::content-type "$work/m.TonMix" | sed -n 's/^ *standard::content-type: //p')
  [ "$got" = application/x-tonarium-mix ] || fail "gio takes m.TonMix for '$got'"
  gio mime application/x-tonarium-mix | grep -q 'tonarium\.desktop' ||
    fail "gio knows no tonarium.desktop for mix files: $(gio mime application/x-tonarium-mix 2>&1 | tr '\n' ' ')"
fi
appstreamcli validate --no-net /usr/share/metainfo/example.tonarium.Mixer.metainfo.xml ||
  fail "appstreamcli validate on the installed metainfo"
page=$(man -w tonarium-cli 2>&1)
[ "$page" = /usr/share/man/man1/tonarium-cli.1.gz ] || fail "man -w tonarium-cli finds '$page'"
MANWIDTH=80 man -P cat tonarium-cli 2>/dev/null | grep -q "^NAME" || fail "man tonarium-cli shows no page"

echo "--- removing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tonarium || fail "apt-get remove failed"
installed_by_us=0
dpkg-query -W -f='${Status}' tonarium 2>/dev/null | grep -q "ok installed" && fail "tonarium is still installed"
mix_glob && fail "the MIME database still has *.tonmix after removal"
mix_opener && fail "mimeinfo.cache still names tonarium.desktop after removal"
# Directories the package shares with others stay; its files and its own doc directory go.
while read -r path; do
  [ -n "$path" ] || continue
  if [ -e "$path" ] && { [ ! -d "$path" ] || [ "$path" = /usr/share/doc/tonarium ]; }; then
    fail "$path is left after removal"
  fi
done <<<"$files"

[ $failed = 0 ] && echo "the Debian package builds, installs, works and removes cleanly"
exit $failed
