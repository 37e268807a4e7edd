#!/bin/sh
# SPDX-License-Identifier: MIT
# check_site_key.sh SOURCE_DIR
# Builds the Debian packages from a clean clone of SOURCE_DIR as a site
# builds them for its own printers: their key in debian/site.key. Without a
# local version suffix, configuring refuses the key. With one (a changelog
# entry 0.1.0+site1-1), the packages build, tests included, and then: no
# line of the build log shows the key, in any of its spellings; the
# packages carry the key's fingerprint and the suffixed version, and so does
# `korvane --version`; and the packaged library holds the key: its security
# lock succeeds with a printer of that key and fails with a printer of the
# development key.
set -eu
src=$(cd "$1" && pwd)
tmp=$(mktemp -d)
. "$src/tests/install/package_build.sh"
sim_pid=""
cleanup() {
    [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# "SITE-KEY-OF-TEST" in ASCII; its fingerprint is computed as the build
# computes it.
key=534954452D4B45592D4F462D54455354
fingerprint=$(printf %s "$key" | sha256sum | cut -c1-16)
development=$(grep -v '^#' "$src/lib/secure/development.key" | tr -d ' \n')

clone_tree "$src" "$tmp/korvane"
cd "$tmp/korvane"
printf '# The printers of the test site.\n%s\n' "$key" >debian/site.key
upstream=$(dpkg-parsechangelog -S Version | sed -e 's/^[0-9]*://' -e 's/-[^-]*$//')

# The release's version with another key: refused when configuring.
if cmake -S . -B "$tmp/refused" -DKORVANE_FIXED_KEY_FILE="$PWD/debian/site.key" >"$tmp/refused.log" 2>&1; then
    fail "a build with a site key and no local version suffix was configured"
fi
grep -q 'needs a local version suffix' "$tmp/refused.log" || { cat "$tmp/refused.log"; fail "refused for another reason"; }

# The site's packages: a changelog entry with a local suffix.
site_version=$upstream+site1-1
{
    printf 'korvane (%s) unstable; urgency=medium\n\n' "$site_version"
    printf '  * Built with the security key of the test site.\n\n'
    printf ' -- KORVANE developers <dev@korvane.invalid>  %s\n\n' "$(dpkg-parsechangelog -S Date)"
    cat debian/changelog
} >"$tmp/changelog" && mv "$tmp/changelog" debian/changelog
build_packages "$tmp/korvane" "$tmp/build.log"
grep -q "^$fingerprint\$" debian/build/key-fingerprint || fail "the build computed another fingerprint"

# The key, upper or lower case, as one string or as the bytes of the
# generated header, or its text; any of them in the log fails.
lower=$(echo "$key" | tr 'A-F' 'a-f')
bytes=$(echo "$key" | sed -e 's/\(..\)/0x\1, /g' -e 's/, $//')
text=$(python3 -c 'import sys; print(bytes.fromhex(sys.argv[1]).decode())' "$key")
for spelling in "$key" "$lower" "$bytes" "$text" "$(echo "$bytes" | cut -c1-23)"; do
    if grep -n -i -F -e "$spelling" "$tmp/refused.log" "$tmp/build.log" | head -n 3 | grep .; then
        fail "the configure or build log shows the key"
    fi
done
grep -q "Security key: site key, fingerprint $fingerprint" "$tmp/build.log" ||
    fail "the build log does not name the key's fingerprint"
grep -q 'tests passed' "$tmp/build.log" || fail "the build ran no tests"

cd "$tmp"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
for p in libkorvane0 korvane-tools; do
    deb=$tmp/${p}_${site_version}_$arch.deb
    [ -f "$deb" ] || fail "no $deb"
    dpkg-deb -f "$deb" Description | grep -q "fingerprint $fingerprint" ||
        fail "$p does not name the fingerprint $fingerprint"
    dpkg-deb -x "$deb" "$tmp/root"
done

# The packaged programs, on the packaged library.
libdir=$tmp/root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
run() { LD_LIBRARY_PATH=$libdir "$tmp/root/usr/bin/$@"; }
out=$(run korvane --version)
[ "$out" = "korvane $upstream+site1
security key: site key, fingerprint $fingerprint" ] || fail "korvane --version says: $out"

# The security lock against the packaged simulator, which holds the build's
# key by default, then against one of the development key.
# Each printer on an address of its own: the one before may leave its
# connections waiting out their close on the port.
host=9
lock_with() {
    host=$((host + 1))
    address=127.$(($$ % 200 + 20)).$((($$ / 200) % 250 + 1)).$host
    run korvane-sim --address "$address" --channels 2 "$@" >"$tmp/sim.log" 2>&1 &
    sim_pid=$!
    i=0
    until grep -q '^ready' "$tmp/sim.log"; do
        i=$((i + 1))
        [ $i -lt 50 ] && kill -0 "$sim_pid" 2>/dev/null || { cat "$tmp/sim.log"; fail "korvane-sim did not start"; }
        sleep 0.1
    done
    status=0
    run korvane lock "$address" 0x20 0x0102 >"$tmp/lock.log" 2>&1 || status=$?
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
    return $status
}
lock_with || { cat "$tmp/lock.log"; fail "the security lock failed with a printer of the site's key"; }
if lock_with --fixed-key "$development"; then fail "the security lock succeeded with a printer of the development key"; fi
grep -q XRC_DEVICE_ERROR "$tmp/lock.log" || { cat "$tmp/lock.log"; fail "the lock failed otherwise than with a device error"; }
echo "site-key packages $site_version: refused without a local version, key fingerprint $fingerprint, key never in the build log"
