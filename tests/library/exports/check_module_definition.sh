#!/bin/sh
# SPDX-License-Identifier: MIT
# check_module_definition.sh MAP DEF
#
# The module definition against the version script: the same names, at the
# ordinals that scripts/module-ordinals gives them (1..42 in the byte order
# of the names, then each added family in its block of
# lib/exports/ordinal_blocks), as scripts/sync-module-definition writes it. Runs in every build, so that a Linux build catches a module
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
"$(dirname "$0")/../../../scripts/module-ordinals" "$map" > "$tmp/expected" || complain "the ordinal blocks do not hold the entry points"
sort -n "$tmp/def" > "$tmp/def-sorted"

cmp -s "$tmp/map" "$tmp/def-names" ||
    { complain "the names of $def differ from those of $map:"; diff "$tmp/map" "$tmp/def-names" || true; }
cmp -s "$tmp/expected" "$tmp/def-sorted" ||
    { complain "$def does not give the ordinals of scripts/module-ordinals:"; diff "$tmp/expected" "$tmp/def-sorted" || true; }
[ "$fail" -eq 0 ] && echo "module definition: $(wc -l < "$tmp/map") entry points at their ordinals, as the version script"
exit "$fail"
