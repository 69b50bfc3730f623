#!/usr/bin/env bash
# The man page and the program's help name the same commands, and each command
# the same long options: an option added, renamed or dropped on one side only
# is named here.
# usage: man_options_test.sh MAN_PAGE TONARIUM_CLI
set -u
man_page=$1
cli=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Every command has --help; the man page says so once, not per command.
skip='--help'

# The commands: in COMMANDS, the first word of the tag after each .TP.
man_commands=$(awk '
  /^\.SH/ { in_commands = ($2 == "COMMANDS") }
  in_commands && tag { w = /^\./ ? $2 : $1; gsub(/"/, "", w); print w; tag = 0; next }
  in_commands && /^\.TP/ { tag = 1 }' "$man_page" | sort -u)

# The options of one command: in OPTIONS, the tags after .TP under each .SS
# whose title names the command ("render, play and mix: the scene").
man_options() {
  awk -v cmd="$1" '
    /^\.SH/ { in_options = ($2 == "OPTIONS"); ours = 0; next }
    in_options && /^\.SS/ {
      title = $0; sub(/^\.SS[ \t]*/, "", title); gsub(/[",:]/, " ", title)
      ours = 0; n = split(title, w, /[ \t]+/)
      for (i = 1; i <= n; i++) if (w[i] == cmd) ours = 1
      next
    }
    in_options && ours && tag {
      line = $0; gsub(/\\-/, "-", line)
      while (match(line, /--[a-z0-9][a-z0-9-]*/)) { print substr(line, RSTART, RLENGTH); line = substr(line, RSTART + RLENGTH) }
      tag = 0; next
    }
    in_options && ours && /^\.TP/ { tag = 1 }' "$man_page" | grep -vx -- "$skip" | sort -u
}

help_top=$("$cli" --help) || fail "tonarium-cli --help exits $?"
help_commands=$(printf '%s\n' "$help_top" |
  awk '/^Subcommands:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && NF { print $1 }' | sort -u)
[ -n "$man_commands" ] || fail "no commands found in the man page's COMMANDS"
[ -n "$help_commands" ] || fail "no commands found in 'tonarium-cli --help'"

# The options one command's help lists: "  -h,--help  ..." or "  --seconds S  ...".
help_options() {
  printf '%s\n' "$1" | awk '/^Options:/ { on = 1; next } on && /^[^ ]/ { on = 0 }
    on { if (match($0, /^ +(-[a-zA-Z],)?--[a-z0-9][a-z0-9-]*/)) { s = substr($0, RSTART, RLENGTH); sub(/^.*--/, "--", s); print s } }' |
    grep -vx -- "$skip" | sort -u
}

for c in $(comm -23 <(echo "$man_commands") <(echo "$help_commands")); do
  fail "command '$c' is in the man page but not in 'tonarium-cli --help'"
done
for c in $(comm -13 <(echo "$man_commands") <(echo "$help_commands")); do
  fail "command '$c' is in 'tonarium-cli --help' but not in the man page"
done

for c in $(comm -12 <(echo "$man_commands") <(echo "$help_commands")); do
  help=$("$cli" "$c" --help) || { fail "tonarium-cli $c --help exits $?"; continue; }
  grep -q "^Usage: tonarium-cli $c" <<<"$help" || { fail "tonarium-cli $c --help is not that command's help"; continue; }
  from_man=$(man_options "$c")
  from_help=$(help_options "$help")
  for o in $(comm -23 <(echo "$from_man") <(echo "$from_help")); do
    fail "$c $o is in the man page but not in 'tonarium-cli $c --help'"
  done
  for o in $(comm -13 <(echo "$from_man") <(echo "$from_help")); do
    fail "$c $o is in 'tonarium-cli $c --help' but not in the man page"
  done
  echo "$c: man page $(echo $from_man), help $(echo $from_help)"
done

# The scales, named as the window's list shows them, one a line in both.
help_scales=$("$cli" play --help | sed -n 's/^ *\(\[[1-9]\] \.\.\. .*\)$/\1/p')
man_scales=$(sed -n 's/^\(\[[1-9]\] \.\.\. .*\)$/\1/p' "$man_page")
[ "$(wc -l <<<"$help_scales")" = 9 ] || fail "'tonarium-cli play --help' does not name nine scales: $help_scales"
[ "$man_scales" = "$help_scales" ] || fail "the man page names the scales otherwise than --help: $man_scales"

[ $failed = 0 ] && echo "man page and --help agree"
exit $failed
