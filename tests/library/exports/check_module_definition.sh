#!/bin/sh
# SPDX-License-Identifier: MIT
# check_module_definition.sh MAP DEF
#
# The module definition against the version script: the same names, at
# ordinals 1..N in the byte order of the names (scripts/sync-module-definition
# writes it so). Runs in every build, so that a Linux build catches a module
# definition that has fallen behind.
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

# "ordinal name" per line as the module definition gives them
sed -n '/^EXPORTS/,$s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*@\([0-9][0-9]*\).*$/\2 \1/p' "$def" \
    > "$tmp/def"
awk '{ print $2 }' "$tmp/def" | sort > "$tmp/def-names"
awk '{ print NR, $1 }' "$tmp/map" > "$tmp/expected"   # ordinal i for the i-th name in byte order
sort -n "$tmp/def" > "$tmp/def-sorted"

cmp -s "$tmp/map" "$tmp/def-names" ||
    { complain "the names of $def differ from those of $map:"; diff "$tmp/map" "$tmp/def-names" || true; }
cmp -s "$tmp/expected" "$tmp/def-sorted" ||
    { complain "$def does not give ordinals 1..N in the byte order of the names:"; diff "$tmp/expected" "$tmp/def-sorted" || true; }
[ "$fail" -eq 0 ] && echo "module definition: $(wc -l < "$tmp/map") entry points at ordinals 1..N, as the version script"
exit "$fail"
