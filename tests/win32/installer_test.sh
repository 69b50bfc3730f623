#!/usr/bin/env bash
# The Windows installer, silently under Wine, on an X display with a private
# PulseAudio null sink. Two installs, each with an update over it:
#   - to the default per-user folder, %LOCALAPPDATA%\Programs\Tonarium;
#   - with /D= to a folder with a space and letters beyond ASCII, two levels
#     below folders that did not exist before.
# Each time: the files, the Start-menu shortcut, the Apps & Features entry and
# the .tonmix type are there; a mix opened through the shell's association
# plays its tone; an update goes to the same folder; while the program runs,
# neither setup nor uninstall touches it (exit code 2); the uninstaller takes
# away every file, folder, shortcut and key the install made, and leaves the
# user's settings in %APPDATA%\Tonarium.
#
# usage: installer_test.sh SETUP_EXE VERSION
# Needs makensis (or there is no SETUP_EXE), DISPLAY, xdotool, pulseaudio,
# pactl, parecord and /usr/bin/python3 with numpy; without them it skips
# (exit 77), except under CI, where it fails.
setup=$1
version=$2
name=win32_installer
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8
# shellcheck source-path=SCRIPTDIR source=../e2e/require.sh
. "$here/../e2e/require.sh"
require makensis
# Wine would add the shortcut and the file type to this machine's own desktop
# menus and MIME database: not here.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
# shellcheck source-path=SCRIPTDIR source=wine_session.sh
. "$here/wine_session.sh"
[ -f "$setup" ] || fail "no installer at $setup: is nsis installed, and the build reconfigured since?"

uninst_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tonarium'
classes='HKCU\Software\Classes'
progid=Tonarium.Mix
localappdata=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
shortcut=$(winepath -u "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Tonarium Mixer.lnk")

mix="$work/one tōne é.tonmix"
cp "$here/../e2e/one_tone.tonmix" "$mix"

# `reg query` through a pipe, in UTF-8: reg writes the console's code page,
# the OEM one of the prefix's English locale.
reg_query() {
    local out status
    out=$(wine reg query "$@" 2>&1)
    status=$?
    iconv -f CP437 -t UTF-8 <<<"$out" | tr -d '\r'
    return $status
}

# key_has KEY LINE...: `reg query KEY` shows each line (name, type, data)
# exactly, as `reg` lays it out.
key_has() {
    local key=$1 out line
    shift
    out=$(reg_query "$key") || fail "no key $key"
    for line in "$@"; do
        grep -qxF "    $line" <<<"$out" || fail "$key has no \"$line\"; it holds:
$out"
    done
}
key_gone() {
    wine reg query "$1" >/dev/null 2>&1 && fail "$1 is left: $(reg_query "$1" /s)"
}
sep='    '  # between a value's name, type and data

# Wine's shell reads file types from HKLM\Software\Classes alone; Windows
# shows the user's own HKCU\Software\Classes through HKCR on top of them. The
# installer's keys are copied there, as they are, for the shell to find, and
# removed again at once.
mirror_types() {
    local k
    for k in .tonmix "$progid"; do
        if [ "$1" = on ]; then
            wine reg copy "$classes\\$k" "HKLM\\Software\\Classes\\$k" /s /f >/dev/null 2>&1 ||
                fail "could not copy $classes\\$k for Wine's shell"
        else
            wine reg delete "HKLM\\Software\\Classes\\$k" /f >/dev/null 2>&1
        fi
    done
}
at_exit+=('mirror_types off')

# open_through_shell FILE: opens a Unix FILE through the shell, as a double
# click does, and waits up to 15 s for the program's window; the window must
# be the installed program's. Sets wid, and win_pid, the Wine process that
# shows it (the shell starts a program from a shortcut and does not wait).
open_through_shell() {
    local cmdline
    wine start /unix "$1" >"$work/app.log" 2>&1 || fail "the shell could not open ${1##*/}: $(cat "$work/app.log")"
    wid=""
    for _ in $(seq 300); do
        wid=$(xdotool search --onlyvisible --name "$caption" 2>/dev/null | head -n 1)
        [ -n "$wid" ] && break
        sleep 0.05
    done
    [ -n "$wid" ] || fail "opening ${1##*/} through the shell started no window"
    win_pid=$(xdotool getwindowpid "$wid")
    cmdline=$(tr '\0' ' ' <"/proc/$win_pid/cmdline")
    [[ "$cmdline" == "$dir\\tonarium.exe"* ]] || fail "the window opened from ${1##*/} is not the installed program's: $cmdline"
}

alive() {  # PID: true while it runs; a zombie, which no one here reaps, is gone
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
    [ "${state%% *}" != Z ]
}

close_window() {  # WHEN: Escape, and the program ends within 10 s
    xdotool windowfocus --sync "$wid" 2>/dev/null
    xdotool key Escape
    for _ in $(seq 100); do
        if ! alive "$win_pid"; then
            win_pid=""
            return 0
        fi
        sleep 0.1
    done
    fail "Escape did not end the program $1"
}

run_setup() {  # EXPECTED_STATUS ARG...
    local want=$1 status
    shift
    wine "$setup" /S "$@" >>"$work/setup.log" 2>&1
    status=$?
    [ "$status" = "$want" ] || fail "setup.exe /S $* ended with $status, not $want: $(cat "$work/setup.log")"
}

# install_cycle DIR MADE [SETUP_ARG]: installs with SETUP_ARG, which names DIR
# or nothing for the default, and checks all of it; MADE is the highest folder
# on the way to DIR that does not exist before. Sets dir, for the checks above.
install_cycle() {
    dir=$1
    local made=$2 udir umade exe_kb size
    shift 2
    udir=$(winepath -u "$dir")
    umade=$(winepath -u "$made")
    [ -e "$umade" ] && fail "$made is there before the install"
    echo "$name: installing to $dir"

    # setup.exe takes /D= (and the uninstaller _?=) last and unquoted, spaces
    # and all; Wine would quote an argument with a space in it, so it goes as
    # words, which Wine joins with one space each.
    local words=()
    [ $# -gt 0 ] && read -ra words <<<"$1"
    run_setup 0 "${words[@]}"
    for f in tonarium.exe uninstall.exe; do
        [ -f "$udir/$f" ] || fail "no $dir\\$f after the install"
    done
    cmp -s "$udir/tonarium.exe" "$(dirname "$setup")/installer/tonarium.exe" ||
        fail "$dir\\tonarium.exe is not the program the installer was made from"
    [ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
    open_through_shell "$shortcut"
    close_window "started from its shortcut"

    exe_kb=$((($(stat -c %s "$udir/tonarium.exe") + $(stat -c %s "$udir/uninstall.exe")) / 1024))
    key_has "$uninst_key" "DisplayName${sep}REG_SZ${sep}Tonarium Mixer" \
        "DisplayVersion${sep}REG_SZ${sep}$version" \
        "Publisher${sep}REG_SZ${sep}Tonarium" \
        "DisplayIcon${sep}REG_SZ${sep}$dir\\tonarium.exe,0" \
        "UninstallString${sep}REG_SZ${sep}\"$dir\\uninstall.exe\"" \
        "QuietUninstallString${sep}REG_SZ${sep}\"$dir\\uninstall.exe\" /S" \
        "InstallLocation${sep}REG_SZ${sep}$dir" \
        "NoModify${sep}REG_DWORD${sep}0x1" \
        "NoRepair${sep}REG_DWORD${sep}0x1"
    size=$(reg_query "$uninst_key" /v EstimatedSize | sed -n 's/.*REG_DWORD *//p')
    if [ $((size)) -lt "$exe_kb" ] || [ $((size)) -gt $((exe_kb + 8)) ]; then
        fail "EstimatedSize is $size KiB, the files take $exe_kb KiB"
    fi
    key_has "$classes\\.tonmix" "(Default)${sep}REG_SZ${sep}$progid"
    key_has "$classes\\.tonmix\\OpenWithProgids" "$progid${sep}REG_SZ${sep}"
    key_has "$classes\\$progid\\DefaultIcon" "(Default)${sep}REG_SZ${sep}$dir\\tonarium.exe,0"
    key_has "$classes\\$progid\\shell\\open\\command" \
        "(Default)${sep}REG_SZ${sep}\"$dir\\tonarium.exe\" \"%1\""

    # An update, with no folder named, goes where the first install went.
    run_setup 0
    key_has "$uninst_key" "InstallLocation${sep}REG_SZ${sep}$dir"

    mirror_types on
    open_through_shell "$mix"
    mirror_types off
    # The mix's tone at its level, 800 of 1000 at a gain of 5. Wine's sound
    # on a busy machine drops a little now and then: a second or third
    # capture may tell.
    sleep 1
    local heard=""
    for try in 1 2 3; do
        capture "$work/tone-$try.wav" 2
        if /usr/bin/python3 "$here/level_check.py" "$work/tone-$try.wav" tone --freq 440 --amp 4000; then
            heard=yes
            break
        fi
    done
    [ -n "$heard" ] || fail "the mix opened through its file type does not play"

    # A running program is neither replaced nor removed; a silent run gives up.
    run_setup 2
    read -ra words <<<"_?=$dir"
    wine "$udir/uninstall.exe" /S "${words[@]}" >>"$work/setup.log" 2>&1
    [ $? = 2 ] || fail "the uninstaller did not give up while the program ran"
    for f in tonarium.exe uninstall.exe; do
        [ -f "$udir/$f" ] || fail "$f went while the program ran"
    done
    key_has "$uninst_key" "InstallLocation${sep}REG_SZ${sep}$dir"
    close_window "opened through its file type"

    # The uninstaller copies itself to %TEMP% and returns at once; the copy
    # removes the folder last, then each empty parent the install made: the
    # highest of them goes last of all.
    wine "$udir/uninstall.exe" /S >>"$work/setup.log" 2>&1 || fail "uninstall.exe /S failed"
    for _ in $(seq 150); do
        [ -e "$umade" ] || break
        sleep 0.2
    done
    [ -e "$udir" ] && fail "$dir is left after the uninstall: $(ls -la "$udir")"
    [ -e "$umade" ] && fail "$made, which the install made, is left after the uninstall"
    [ -e "$shortcut" ] && fail "the shortcut is left after the uninstall"
    key_gone "$uninst_key"
    key_gone "$classes\\.tonmix"
    key_gone "$classes\\$progid"
    key_gone 'HKCR\.tonmix'
    key_gone "HKCR\\$progid"
    [ -f "$config/last.tonmix" ] || fail "the user's settings in $appdata\\Tonarium went with the program"
    rm -rf "$config"
}

wine reg query "$uninst_key" >/dev/null 2>&1 && fail "Tonarium is installed in this Wine prefix already"
default_dir="$localappdata\\Programs\\Tonarium"
odd="$localappdata\\Tonarium Test ü"
programs=$(winepath -u "$localappdata\\Programs")
programs_before=""
[ -e "$programs" ] && programs_before=yes
win_pid=""

# Whatever happened, the prefix is left as it was: the program ended, and
# what an install that a failure cut short left behind removed.
remove_leftovers() {
    if [ -n "$win_pid" ] && alive "$win_pid"; then kill "$win_pid"; fi
    rm -rf "$(winepath -u "$default_dir")" "$(winepath -u "$odd")"
    [ -z "$programs_before" ] && rmdir "$programs" 2>/dev/null
    wine reg delete "$uninst_key" /f >/dev/null 2>&1
    wine reg delete "$classes\\.tonmix" /f >/dev/null 2>&1
    wine reg delete "$classes\\$progid" /f >/dev/null 2>&1
    rm -f "$shortcut"
}
at_exit+=(remove_leftovers)

if [ -n "$programs_before" ]; then
    install_cycle "$default_dir" "$default_dir"
else
    install_cycle "$default_dir" "$localappdata\\Programs"
fi
install_cycle "$odd\\Mixer Ö\\Tonarium Mixer" "$odd" "/D=$odd\\Mixer Ö\\Tonarium Mixer"
echo "$name: ok"
