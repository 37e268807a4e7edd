#!/bin/sh
# SPDX-License-Identifier: MIT
# check_debian_packages.sh SOURCE_DIR (as root)
# Builds the Debian packages from a clean clone of SOURCE_DIR's committed
# tree with dpkg-buildpackage, checks them with lintian, installs them on
# this machine with dpkg, and then, on the installed files alone: builds the
# two consumers (pkg-config and the CMake package) and the card job, runs
# them against the installed korvane-sim, runs `korvane --version` and reads
# `man 3 P_CheckReply`; where the tree packages the Python module, imports
# it and runs its card job too. The library's package alone must bring no program
# and no header. Last, it removes and purges the packages and checks that
# nothing of them is left.
set -eu
src=$(cd "$1" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "check_debian_packages.sh installs packages: run it as root"; exit 1; }
packages="korvane-tools libkorvane-dev libkorvane0"
tmp=$(mktemp -d)
sim_pid=""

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
    for p in python3-korvane $packages; do
        if installed "$p"; then dpkg_waiting --purge "$p" >/dev/null; fi
    done
}
cleanup() {
    [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    purge_ours || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "FAIL: $*"; exit 1; }

# Packages of an earlier, interrupted run would hide what these bring.
purge_ours

# Build from a clean clone: the packages come from what is committed, and
# the build leaves nothing in the caller's tree.
git clone -q --no-hardlinks "$src" "$tmp/korvane"
cd "$tmp/korvane"
version=$(dpkg-parsechangelog -S Version)
# The Python module's package, where the tree has one.
python=no
if grep -qx 'Package: python3-korvane' debian/control; then
    python=yes
    packages="python3-korvane $packages"
fi
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
# Built as a site builds for its own printers, with their security key: the
# card job's security lock below works only if the key reached the library.
site_key=534954452D4B45592D4F462D54455354
if ! KORVANE_FIXED_KEY=$site_key DEB_BUILD_OPTIONS="parallel=4 ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b >"$tmp/build.log" 2>&1; then
    tail -n 60 "$tmp/build.log"
    fail "dpkg-buildpackage failed"
fi
# Warnings stay warnings in a packager's build: no -Werror of the project's
# own (the distribution's -Werror=format-security is one warning's).
if grep -E -e '-Werror( |$)' "$tmp/build.log" >/dev/null; then
    fail "the package build turns warnings into errors"
fi
# The clean target takes the tree back to exactly what was cloned.
debian/rules clean >/dev/null 2>&1
left=$(git status --porcelain --ignored)
[ -z "$left" ] || fail "debian/rules clean left files behind: $left"
# The source package, from the clean tree, for lintian's source checks.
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
# its notes of lesser weight are shown.
if ! lintian -I --fail-on error,warning "$changes" "$tmp/korvane_${version}.dsc" >"$tmp/lintian.log" 2>&1; then
    cat "$tmp/lintian.log"
    fail "lintian found errors or warnings"
fi
grep -v '^running with root' "$tmp/lintian.log" || true

# Dependencies come from dpkg-shlibdeps and the symbols file.
dpkg-deb -f "$(deb korvane-tools)" Depends | grep -q "libkorvane0 (>= $version)" ||
    fail "korvane-tools does not depend on libkorvane0 (>= $version)"
dpkg-deb -f "$(deb libkorvane-dev)" Depends | grep -q "libkorvane0 (= $version)" ||
    fail "libkorvane-dev does not depend on libkorvane0 (= $version)"

# The library's package alone: the library in the multiarch directory and
# its documents, no program, no header, nothing for development.
dpkg_waiting -i "$(deb libkorvane0)" >/dev/null
dpkg -L libkorvane0 >"$tmp/libkorvane0.list"
stray=$(grep -v -x -e '/\.' -e '/usr' -e '/usr/lib' -e "$libdir" -e "$libdir/libkorvane\.so\.0.*" \
    -e '/usr/share' -e '/usr/share/doc' -e '/usr/share/doc/libkorvane0.*' "$tmp/libkorvane0.list" || true)
[ -z "$stray" ] || fail "libkorvane0 holds more than the library: $stray"
test -f "$libdir/libkorvane.so.0" || fail "no $libdir/libkorvane.so.0"
for f in /usr/bin/korvane /usr/bin/korvane-sim /usr/include/korvane.h "$libdir/libkorvane.so"; do
    [ ! -e "$f" ] || fail "$f is there with libkorvane0 alone"
done

dpkg_waiting -i "$(deb libkorvane-dev)" "$(deb korvane-tools)" >/dev/null
if [ $python = yes ]; then dpkg_waiting -i "$(deb python3-korvane)" >/dev/null; fi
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

# What follows uses the installed files only: no build tree, no search path.
cd "$tmp"
out=$(korvane --version)
[ "$out" = "korvane $version" ] || fail "korvane --version says '$out', the package is $version"
bash -c '. /usr/share/bash-completion/completions/korvane && complete -p korvane' >/dev/null ||
    fail "the installed bash completion completes no korvane"
MANPAGER=cat MANWIDTH=80 man 3 P_CheckReply 2>/dev/null | grep -q 'P_CheckReply' ||
    fail "man 3 P_CheckReply shows no page"

# The printer: the installed simulator on an address of the loopback range
# that no other test on this machine is likely to use, stream channels only
# (the card job runs on this host: it skips its datagram part).
start_simulator() {
    attempt=0
    while [ $attempt -lt 5 ]; do
        address=127.$((($$ + attempt * 37) % 200 + 20)).$((($$ / 200) % 250 + 1)).$(((attempt * 11) % 250 + 2))
        korvane-sim --address "$address" --channels 0,2,3 --fixed-key $site_key >"$tmp/sim.log" 2>&1 &
        sim_pid=$!
        i=0
        while [ $i -lt 50 ]; do
            if grep -q '^ready' "$tmp/sim.log"; then return 0; fi
            kill -0 "$sim_pid" 2>/dev/null || break
            sleep 0.1
            i=$((i + 1))
        done
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
        attempt=$((attempt + 1))
    done
    cat "$tmp/sim.log"
    fail "the installed korvane-sim did not start"
}
start_simulator

# The header and the library are in the system's directories, which
# pkg-config leaves out: the flags are the library's name alone.
[ "$(pkg-config --variable=libdir korvane)" = "$libdir" ] || fail "pkg-config finds korvane elsewhere than $libdir"
flags=$(pkg-config --cflags --libs korvane | xargs)
[ "$flags" = "-lkorvane" ] || fail "pkg-config gives '$flags' for korvane"
cc -o pc_consumer "$src/tests/install/consumer.c" $(pkg-config --cflags --libs korvane)
./pc_consumer "$address" >/dev/null || fail "the pkg-config consumer failed against the installed simulator"

cmake -S "$src/tests/install/find_package_consumer" -B fp -DCONSUMER_SOURCE="$src/tests/install/consumer.c" >/dev/null
found=$(sed -n 's/^korvane_DIR:PATH=//p' fp/CMakeCache.txt)
[ "$found" = "$libdir/cmake/korvane" ] || fail "find_package found korvane in '$found'"
cmake --build fp >/dev/null
fp/consumer "$address" >/dev/null || fail "the find_package consumer failed against the installed simulator"

cc -o card_job "$src/examples/card_job.c" $(pkg-config --cflags --libs korvane)
./card_job --no-datagram "$address" >"$tmp/card_job.log" 2>&1 || {
    cat "$tmp/card_job.log"
    fail "the card job failed against the installed simulator"
}
if [ $python = yes ]; then
    # The installed module (isolated: no working directory or PYTHONPATH in
    # its path), by the distribution's python3, on the installed library that
    # the system's loader finds.
    module=$(env -u KORVANE_LIBRARY /usr/bin/python3 -I -c 'import korvane; print(korvane.__file__)')
    [ "$module" = /usr/lib/python3/dist-packages/korvane/__init__.py ] || fail "python3 imports korvane from $module"
    env -u KORVANE_LIBRARY /usr/bin/python3 -I "$src/examples/card_job.py" --no-datagram "$address" \
        >"$tmp/card_job_py.log" 2>&1 || {
        cat "$tmp/card_job_py.log"
        fail "the Python card job failed against the installed simulator"
    }
fi
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""

# Remove, then purge: no package state and no file of theirs is left; a
# directory may stay only where another package owns it too.
dpkg_waiting -r $packages >/dev/null
for f in /usr/bin/korvane "$libdir/libkorvane.so.0" /usr/include/korvane.h; do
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
