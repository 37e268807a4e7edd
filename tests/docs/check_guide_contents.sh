#!/bin/sh
# SPDX-License-Identifier: MIT
# check_guide_contents.sh GUIDE
# The guide's list of contents names every section ("## " heading) in the
# order of the text, each with the anchor that its heading gets.
set -eu
guide=$1
# A heading's anchor: lower case, punctuation gone, spaces as hyphens.
anchor() { tr 'A-Z' 'a-z' | sed -e 's/[^a-z0-9 -]//g' -e 's/ /-/g'; }
headings=$(grep '^## ' "$guide" | sed 's/^## //')
listed=$(grep -E '^[0-9]+\. \[' "$guide" | sed -e 's/^[0-9]*\. \[//' -e 's/\](#.*$//')
failures=0
if [ "$headings" != "$listed" ]; then
    echo "the contents do not list the sections in order:"
    tmp=$(mktemp -d)
    printf '%s\n' "$headings" >"$tmp/sections"
    printf '%s\n' "$listed" >"$tmp/contents"
    diff "$tmp/sections" "$tmp/contents" | sed 's/^/    /' || true
    rm -rf "$tmp"
    failures=1
fi
grep -E '^[0-9]+\. \[' "$guide" | while IFS= read -r entry; do
    title=$(printf '%s\n' "$entry" | sed -e 's/^[0-9]*\. \[//' -e 's/\](#.*$//')
    link=$(printf '%s\n' "$entry" | sed -e 's/^.*](#//' -e 's/)$//')
    want=$(printf '%s\n' "$title" | anchor)
    [ "$link" = "$want" ] || { echo "'$title' links to #$link, its anchor is #$want"; exit 1; }
done || failures=1
[ "$failures" -eq 0 ] || exit 1
echo "the contents list all $(printf '%s\n' "$headings" | wc -l) sections"
