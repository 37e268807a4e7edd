#!/bin/sh
# SPDX-License-Identifier: MIT
# check_compile.sh SOURCE INCLUDE_DIR COMPILER STANDARD [FLAGS...]
# SOURCE must compile with COMPILER at -std=STANDARD and FLAGS as it
# stands; each "#if MISUSE == N" block of it must make it fail, with an
# error on a line of that block (so that it fails for that misuse and not
# for another reason).
set -eu
source=$1
include=$2
compiler=$3
standard=$4
shift 4
command -v "$compiler" >/dev/null 2>&1 || { echo "skipped: no $compiler"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
compile() { "$compiler" -std="$standard" "$@" -I"$include" -fsyntax-only "$source"; }
if ! compile "$@" >"$tmp/out" 2>&1; then
    cat "$tmp/out"
    echo "FAILED: $(basename "$source") does not compile as it stands with $compiler -std=$standard"
    exit 1
fi
failures=0
cases=0
for case in $(sed -n 's/^#if MISUSE == \([0-9]*\).*/\1/p' "$source"); do
    cases=$((cases + 1))
    what=$(sed -n "s/^#if MISUSE == $case *\/\/ *//p" "$source")
    first=$(grep -n "^#if MISUSE == $case\b" "$source" | cut -d: -f1)
    last=$(awk -v from="$first" 'NR > from && /^#endif/ { print NR; exit }' "$source")
    if compile "$@" -DMISUSE="$case" >"$tmp/out" 2>&1; then
        echo "FAILED: case $case ($what) compiles"
        failures=$((failures + 1))
        continue
    fi
    lines=$(sed -n "s/^[^ ]*$(basename "$source"):\([0-9]*\):[0-9]*: error.*/\1/p" "$tmp/out")
    hit=false
    for line in $lines; do
        [ "$line" -gt "$first" ] && [ "$line" -lt "$last" ] && hit=true
    done
    if ! $hit; then
        echo "FAILED: case $case ($what) fails, but not on its own lines $first-$last:"
        sed 's/^/    /' "$tmp/out" | head -20
        failures=$((failures + 1))
    else
        echo "rejected as it should be: $what"
    fi
done
[ "$cases" -gt 0 ] || { echo "no cases found in $source"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "$cases misuses rejected by $compiler -std=$standard"
