#!/bin/sh
# SPDX-License-Identifier: MIT
# check_help_options.sh MANPAGE PROGRAM [--commands]
# Every option that PROGRAM --help names appears in MANPAGE. With
# --commands, the help's "commands:" list is read as well, and every option
# of each command's own --help must appear too.
set -eu
page=$1
program=$2
commands=${3:-}
[ -f "$page" ] || { echo "no manual page $page"; exit 1; }
failures=0

# The page's text with roff's escaped hyphens made plain.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")

# The long options that a help text names, one a line.
options() { grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u; }

check() { # WHAT HELP-TEXT
    found=$(printf '%s\n' "$2" | options)
    [ -n "$found" ] || { echo "$1: its help names no option"; failures=$((failures + 1)); return; }
    for option in $found; do
        if ! printf '%s\n' "$text" | grep -q -e "$option\([^a-z0-9-]\|\$\)"; then
            echo "$1: $option is not in $page"
            failures=$((failures + 1))
        fi
    done
}

help=$("$program" --help)
check "$program --help" "$help"
if [ "$commands" = "--commands" ]; then
    # Command lines of the list: two spaces, one or two words, two spaces.
    names=$(printf '%s\n' "$help" | awk '/^commands:/ { on = 1; next } on && /^$/ { exit }
        on { sub(/^  /, ""); split($0, w, "  "); print w[1] }')
    [ -n "$names" ] || { echo "no commands in $program --help"; exit 1; }
    count=0
    while IFS= read -r name; do
        # shellcheck disable=SC2086 # a command may be two words
        check "$program $name --help" "$("$program" $name --help)"
        count=$((count + 1))
    done <<EOF
$names
EOF
    echo "$count commands checked"
fi
[ "$failures" -eq 0 ] || { echo "$failures option(s) missing"; exit 1; }
echo "every option of $program is in $(basename "$page")"
