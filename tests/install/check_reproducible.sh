#!/bin/sh
# SPDX-License-Identifier: MIT
# check_reproducible.sh SOURCE_DIR
# Builds the Debian packages twice from clean clones of SOURCE_DIR, in
# paths of different lengths, in different time zones and under different
# umasks, and compares every .deb (the -dbgsym ones included) byte for
# byte. The tests do not run (nocheck): they do not change what is packaged.
set -eu
src=$(cd "$1" && pwd)
tmp=$(mktemp -d)
. "$src/tests/install/package_build.sh"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

first=$tmp/a
second=$tmp/a-much-longer-path-for-the-second-build/x
mkdir -p "$first" "$second"
clone_tree "$src" "$first/korvane"
clone_tree "$src" "$second/korvane"
export DEB_BUILD_OPTIONS=nocheck
(umask 022 && export TZ=UTC && build_packages "$first/korvane" "$tmp/first.log")
(umask 007 && export TZ=Pacific/Kiritimati && build_packages "$second/korvane" "$tmp/second.log")

count=0
differ=""
for deb in "$first"/*.deb; do
    name=$(basename "$deb")
    [ -f "$second/$name" ] || fail "the second build made no $name"
    cmp -s "$deb" "$second/$name" || differ="$differ $name"
    count=$((count + 1))
done
[ "$count" -gt 0 ] || fail "no packages were built"
[ "$(ls "$second"/*.deb | wc -l)" -eq "$count" ] || fail "the builds made different sets of packages"
if [ -n "$differ" ]; then
    for name in $differ; do
        echo "$name differs:"
        for side in "$first" "$second"; do
            mkdir -p "$side/x-$name"
            dpkg-deb -R "$side/$name" "$side/x-$name"
        done
        diff -r "$first/x-$name" "$second/x-$name" | head -n 20 || true
    done
    fail "the two builds differ in:$differ"
fi
echo "two builds (other path, time zone and umask) gave $count identical packages"
