#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the generated bash completion of korvane on command lines and checks
# what it offers: subcommands, each subcommand's own options and no others,
# channel names, nothing after an option that takes a value, files where a
# subcommand reads them.
set -u
completion=$1
# shellcheck disable=SC1090
source "$completion"

failures=0
# offers "WORDS..." -- the current word is the last one ("" to complete a
# new word); prints what the completion offers, one line, sorted.
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _korvane
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
    local want=$1
    shift
    local got
    got=$(offers "$@")
    if [ "$got" != "$want" ]; then
        echo "korvane $*: offered \"$got\", expected \"$want\"" >&2
        failures=$((failures + 1))
    fi
}

expect "card" korvane ca
expect "load" korvane card lo
expect "ic load move position ready rezero" korvane card ""
expect "--capture --channel --help --json --sequence --timeout" korvane info --
expect "--capture --channel --help --json --sequence --timeout" korvane identify --
expect "--option" korvane settings --op
expect "" korvane info --op
expect "--capture --channel --factory --help --json --option --sequence --timeout" korvane settings --
expect "" korvane queue --op
expect "" korvane password --op
expect "datagram" korvane settings 127.0.0.1 --channel d
expect "" korvane card load 127.0.0.1 --timeout ""
expect "--capture --help --json" korvane lock --

# Files for the words of a subcommand that reads them.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/plane.bin"
expect "$dir/plane.bin" korvane image 127.0.0.1 1 "$dir/pl"
expect "" korvane info "$dir/pl"

if [ "$failures" -ne 0 ]; then
    echo "$failures completion case(s) failed" >&2
    exit 1
fi
echo "completion: every case offered what it should"
