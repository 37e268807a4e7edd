#!/bin/sh
# SPDX-License-Identifier: MIT
# check_module_definition.sh MAP DEF
#
# The module definition against the version script: the same names, at
# ordinals 1..N in the order of the file. Ordinals never move once given
# (scripts/sync-module-definition appends new names as a block of their
# own), so the first block holds the module's first 42 entry points and
# each block is in the byte order of its names; a comment line inside the
# export list starts a block. Runs in every build, so that a Linux build
# catches a module definition that has fallen behind.
set -eu
map=$1 def=$2
export LC_ALL=C
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

complain() { echo "FAIL: $*"; fail=1; }

# name per line, byte order
sed -n '/global:/,/local:/s/^ *\([A-Za-z_][A-Za-z0-9_]*\);.*$/\1/p' "$map" | sort > "$tmp/map"
[ -s "$tmp/map" ] || complain "no entry points in the global section of $map"

# "block ordinal name" per line, in the order of the file
sed -n '/^EXPORTS/,$p' "$def" | awk '
    /^[[:space:]]*;/ { block++; next }
    match($0, /^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*[[:space:]]*@[0-9]+/) {
        split($0, f, "@"); gsub(/[[:space:]]/, "", f[1]); sub(/[^0-9].*$/, "", f[2])
        print block + 0, f[2], f[1]
    }' > "$tmp/def"
awk '{ print $3 }' "$tmp/def" | sort > "$tmp/def-names"
cmp -s "$tmp/map" "$tmp/def-names" ||
    { complain "the names of $def differ from those of $map:"; diff "$tmp/map" "$tmp/def-names" || true; }
awk '$2 != NR { print "ordinal " $2 " of " $3 " where " NR " belongs"; bad = 1 } END { exit bad }' "$tmp/def" ||
    complain "$def does not give ordinals 1..N in the order of the file"
awk '$1 == b && $3 <= last { print $3 " follows " last " in its block"; bad = 1 } { b = $1; last = $3 } END { exit bad }' \
    "$tmp/def" || complain "a block of $def is not in the byte order of its names"
first=$(awk '$1 == 0' "$tmp/def" | wc -l)
[ "$first" -eq 42 ] || complain "the first block of $def holds $first entry points, not the module's first 42"
[ "$fail" -eq 0 ] && echo "module definition: $(wc -l < "$tmp/map") entry points at ordinals 1..N that never move, as the version script"
exit "$fail"
