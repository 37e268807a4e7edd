#!/bin/sh
# SPDX-License-Identifier: MIT
# check_man_pages.sh HEADER EXPORT_MAP MAN_DIR
# Every export of the library has its page in MAN_DIR/man3 (and a header
# beside HEADER may have one of its own); each page's
# SYNOPSIS declares the function as the header does (name, argument count
# and the parameters themselves); every page in MAN_DIR renders without a
# warning.
set -eu
header=$1
map=$2
mandir=$3
failures=0
fail() { echo "$*"; failures=$((failures + 1)); }

# The C declaration of a function, one line, macros and extra blanks gone.
normalise() { sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' | tr '\n' ' ' | tr -s ' \t' '  ' |
    sed -e 's/KORVANE_API //g' -e 's/ KORVANE_CALL//g' -e 's/( /(/g' -e 's/ )/)/g' -e 's/^ //' -e 's/ $//'; }
declaration() { # NAME FILE: the text from "int32_t ... NAME(" to ");"
    awk -v name="$1" '
        index($0, name "(") && /int32_t/ { on = 1 }
        on { print; if (index($0, ");")) exit }' "$2"; }
arguments() { sed -e 's/^[^(]*(//' -e 's/);$//' | tr ',' '\n' | grep -c .; }

exports=$(awk '/global:/ { on = 1; next } /local:/ { on = 0 } on && /^[ \t]*[A-Za-z_0-9]+;/ {
    gsub(/[ \t;]/, ""); print }' "$map")
[ -n "$exports" ] || { echo "no exports found in $map"; exit 1; }

for name in $exports; do
    page=$mandir/man3/$name.3
    if [ ! -f "$page" ]; then
        fail "$name: no manual page $page"
        continue
    fi
    want=$(declaration "$name" "$header" | normalise)
    [ -n "$want" ] || { fail "$name: not declared in $header"; continue; }
    synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$page" | grep -v '^\.' || true)
    got=$(printf '%s\n' "$synopsis" | declaration "$name" /dev/stdin | normalise)
    if [ -z "$got" ]; then
        fail "$name: its page's SYNOPSIS does not declare it"
    elif [ "$(printf '%s' "$got" | arguments)" != "$(printf '%s' "$want" | arguments)" ]; then
        fail "$name: SYNOPSIS has $(printf '%s' "$got" | arguments) arguments, the header $(printf '%s' "$want" | arguments)"
    elif [ "$got" != "$want" ]; then
        fail "$name: SYNOPSIS differs from the header:
  page:   $got
  header: $want"
    fi
done

# Pages without an export are stale, but for the pages of the headers
# beside HEADER (korvane.hpp.3 for korvane.hpp).
for page in "$mandir"/man3/*.3; do
    name=$(basename "$page" .3)
    [ -f "$(dirname "$header")/$name" ] && continue
    printf '%s\n' $exports | grep -qx "$name" || fail "$page: no export of that name"
done

# Rendering: groff's warnings (tables through tbl), and man's own at 80 columns.
for page in "$mandir"/man1/*.1 "$mandir"/man3/*.3; do
    [ -f "$page" ] || continue
    warnings=$(LC_ALL=C.UTF-8 groff -t -man -ww -z "$page" 2>&1 || echo "groff failed")
    if command -v man >/dev/null 2>&1; then
        warnings=$warnings$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || echo "man failed")
    fi
    [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
done

[ "$failures" -eq 0 ] || { echo "$failures problem(s)"; exit 1; }
echo "$(printf '%s\n' $exports | wc -l) exports, each with a page that matches the header and renders cleanly"
