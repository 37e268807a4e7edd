#!/bin/sh
# SPDX-License-Identifier: MIT
# check_debian_packages.sh SOURCE_DIR (as root)
# Builds the Debian packages from a clean clone of SOURCE_DIR's committed
# tree with dpkg-buildpackage (the network-free tests run in the build),
# makes the source package from the upstream archive and debian/, checks
# both with lintian (--pedantic), and runs the packages' autopkgtest
# (debian/tests/: consumers, card job, Python module, CLI assembly,
# dissector, version)
# with autopkgtest's null runner, which installs them on this machine. The
# library's package alone must bring no program and no header; the
# programs and the library are stripped, with their debug information in
# the -dbgsym packages. Last, it removes and purges the packages and checks
# that nothing of them is left, the assembly that libkorvane-cil put into
# Mono's global assembly cache included.
set -eu
src=$(cd "$1" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "check_debian_packages.sh installs packages: run it as root"; exit 1; }
packages="libkorvane-cil python3-korvane korvane-tools libkorvane-dev libkorvane0"
tmp=$(mktemp -d)
. "$src/tests/install/package_build.sh"

# dpkg refuses to run while another dpkg or apt holds its lock; wait for it
# (at most 10 minutes) instead of failing.
dpkg_waiting() {
    tries=0
    while :; do
        if out=$(dpkg "$@" 2>&1); then
            return 0
        fi
        case $out in
            *"lock was locked"* | *"database is locked"*) ;;
            *) echo "$out"; return 1 ;;
        esac
        tries=$((tries + 1))
        [ $tries -lt 120 ] || { echo "$out"; return 1; }
        sleep 5
    done
}
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qv '^not-installed$'; }
purge_ours() {
    for p in $packages; do
        if installed "$p"; then dpkg_waiting --purge "$p" >/dev/null; fi
    done
}
cleanup() {
    purge_ours || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Packages of an earlier, interrupted run would hide what these bring.
purge_ours

# Build from a clean clone: the packages come from what is committed, and
# the build leaves nothing in the caller's tree.
clone_tree "$src" "$tmp/korvane"
cd "$tmp/korvane"
version=$(dpkg-parsechangelog -S Version)
upstream=$(dpkg-parsechangelog -S Version | sed -e 's/^[0-9]*://' -e 's/-[^-]*$//')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
build_packages "$tmp/korvane" "$tmp/build.log"
# Warnings stay warnings in a packager's build: no -Werror of the project's
# own (the distribution's -Werror=format-security is one warning's).
if grep -E -e '-Werror( |$)' "$tmp/build.log" >/dev/null; then
    fail "the package build turns warnings into errors"
fi
# The clean target takes the tree back to exactly what was cloned.
debian/rules clean >/dev/null 2>&1
left=$(git status --porcelain --ignored)
[ -z "$left" ] || fail "debian/rules clean left files behind: $left"
# The source package, for lintian's source checks: the upstream archive is
# the tree without debian/.
git archive --format=tar --prefix="korvane-$upstream/" HEAD -- . ':!debian' |
    gzip -n >"$tmp/korvane_$upstream.orig.tar.gz"
(cd "$tmp" && dpkg-source -b korvane >/dev/null)
cd "$tmp"
changes=$tmp/korvane_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes
deb() {
    for arch in "$(dpkg-architecture -qDEB_HOST_ARCH)" all; do
        [ ! -f "$tmp/${1}_${version}_$arch.deb" ] || { echo "$tmp/${1}_${version}_$arch.deb"; return; }
    done
    fail "no package $1 was built"
}

for p in $packages libkorvane0-dbgsym korvane-tools-dbgsym; do deb "$p" >/dev/null; done

# lintian: no error and no warning, on the binary packages and the source;
# its notes of lesser weight, pedantic ones included, are shown.
if ! lintian --pedantic -I -E --fail-on error,warning "$changes" "$tmp/korvane_${version}.dsc" >"$tmp/lintian.log" 2>&1; then
    cat "$tmp/lintian.log"
    fail "lintian found errors or warnings"
fi
grep -v '^running with root' "$tmp/lintian.log" || true

# Dependencies come from dpkg-shlibdeps and the symbols file.
dpkg-deb -f "$(deb korvane-tools)" Depends | grep -q "libkorvane0 (>= $upstream)" ||
    fail "korvane-tools does not depend on libkorvane0 (>= $upstream)"
dpkg-deb -f "$(deb libkorvane-dev)" Depends | grep -q "libkorvane0 (= $version)" ||
    fail "libkorvane-dev does not depend on libkorvane0 (= $version)"

# The library's package alone: the library in the multiarch directory, its
# documents and its lintian overrides, no program, no header, nothing for
# development.
dpkg_waiting -i "$(deb libkorvane0)" >/dev/null
dpkg -L libkorvane0 >"$tmp/libkorvane0.list"
stray=$(grep -v -x -e '/\.' -e '/usr' -e '/usr/lib' -e "$libdir" -e "$libdir/libkorvane\.so\.0.*" \
    -e '/usr/share' -e '/usr/share/doc' -e '/usr/share/doc/libkorvane0.*' \
    -e '/usr/share/lintian' -e '/usr/share/lintian/overrides' -e '/usr/share/lintian/overrides/libkorvane0' \
    "$tmp/libkorvane0.list" || true)
[ -z "$stray" ] || fail "libkorvane0 holds more than the library: $stray"
test -f "$libdir/libkorvane.so.0" || fail "no $libdir/libkorvane.so.0"
for f in /usr/bin/korvane /usr/bin/korvane-sim /usr/include/korvane.h /usr/include/korvane.hpp \
    /usr/include/korvane_tables.hpp "$libdir/libkorvane.so"; do
    [ ! -e "$f" ] || fail "$f is there with libkorvane0 alone"
done

# The packages' own tests, on this machine, which they install the
# packages on (with the test dependencies that are missing).
debs=""
for p in $packages; do debs="$debs $(deb "$p")"; done
if ! autopkgtest --no-built-binaries $debs "$tmp/korvane_${version}.dsc" -- null >"$tmp/autopkgtest.log" 2>&1; then
    cat "$tmp/autopkgtest.log"
    fail "autopkgtest failed"
fi
awk '/@@@@ summary/ { on = 1; next } on && /^autopkgtest \[/ { exit } on' "$tmp/autopkgtest.log"
dpkg_waiting -i $debs >/dev/null
for p in $packages; do dpkg -L "$p"; done | grep -v -x '/\.' | sort -u >"$tmp/installed.list"

# Stripped programs and library; their debug information is in -dbgsym.
{ dpkg-deb -c "$(deb libkorvane0-dbgsym)"; dpkg-deb -c "$(deb korvane-tools-dbgsym)"; } >"$tmp/dbgsym.list"
for f in /usr/bin/korvane /usr/bin/korvane-sim "$libdir/libkorvane.so.0"; do
    if readelf -S "$f" | grep -q '\.debug_info'; then fail "$f is not stripped"; fi
    id=$(readelf -n "$f" | awk '/Build ID/ { print $3 }')
    debug=./usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug
    grep -q -F "$debug" "$tmp/dbgsym.list" || fail "no -dbgsym package holds the debug information of $f"
done
# Compressed manual pages; the CMake package of the one build type built.
test -f /usr/share/man/man3/P_CheckReply.3.gz || fail "no compressed page P_CheckReply.3.gz"
test -f /usr/share/man/man1/korvane.1.gz || fail "no compressed page korvane.1.gz"
configs=$(find "$libdir/cmake/korvane" -name 'korvaneTargets-*.cmake' | wc -l)
[ "$configs" -eq 1 ] || fail "$configs build types in the CMake package, expected 1"
# The assembly: registered in Mono's global assembly cache by the package's
# installation, strong-named and signed, its library map naming the SONAME.
gac=/usr/lib/mono/gac/Korvane
gacutil -l Korvane | grep -q "^Korvane, Version=$upstream.0," || fail "Korvane is not in the global assembly cache"
sn -q -v /usr/lib/cli/korvane/Korvane.dll || fail "the installed Korvane.dll is not signed"
grep -q 'target="libkorvane.so.0"' /usr/lib/cli/korvane/Korvane.dll.config ||
    fail "the installed Korvane.dll.config does not map the library to libkorvane.so.0"
dpkg-deb -f "$(deb libkorvane-cil)" Depends | grep -q "libkorvane0 (>= $upstream" ||
    fail "libkorvane-cil does not depend on libkorvane0"

cd "$tmp"
bash -c '. /usr/share/bash-completion/completions/korvane && complete -p korvane' >/dev/null ||
    fail "the installed bash completion completes no korvane"
MANPAGER=cat MANWIDTH=80 man 3 P_CheckReply 2>/dev/null | grep -q 'P_CheckReply' ||
    fail "man 3 P_CheckReply shows no page"

# Remove, then purge: no package state and no file of theirs is left; a
# directory may stay only where another package owns it too.
dpkg_waiting -r $packages >/dev/null
for f in /usr/bin/korvane "$libdir/libkorvane.so.0" /usr/include/korvane.h "$gac"; do
    [ ! -e "$f" ] || fail "$f is still there after dpkg -r"
done
dpkg_waiting --purge $packages >/dev/null
for p in $packages; do
    if installed "$p"; then fail "$p is still known to dpkg after --purge"; fi
    ! ls /var/lib/dpkg/info/"$p".* /var/lib/dpkg/info/"$p":*.* >/dev/null 2>&1 ||
        fail "dpkg still keeps files of $p"
done
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
    fail "$path is left after purging the packages"
done <"$tmp/installed.list"
echo "Debian packages $version ($packages): built, lintian-clean, installed, working, removed and purged"
