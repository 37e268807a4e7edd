#!/bin/sh
# SPDX-License-Identifier: MIT
# Compares the dynamic symbols that the shared library defines with the
# entry points of its version script: both lists must be the same.
set -eu
lib=$1
map=$2
want=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | sort)
have=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | sort)
if [ "$want" != "$have" ]; then
    echo "expected exports:"; echo "$want"
    echo "defined dynamic symbols:"; echo "$have"
    exit 1
fi
[ -n "$want" ] || { echo "no entry points found in $map"; exit 1; }
echo "exports: $(echo "$want" | wc -l) entry points, nothing else"
