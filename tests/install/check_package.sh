#!/bin/sh
# check_package.sh BUILD_DIR: makes the Debian package with CPack, installs
# it with dpkg into a scratch root and runs the installed programs there:
# korvane-sim always, the CLI korvane when the package holds it.
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >/dev/null)
deb=$(find "$tmp/out" -maxdepth 1 -name 'korvane_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "cpack made no package"; exit 1; }
dpkg-deb --info "$deb" | grep -q 'Package: korvane'

# A scratch root with an empty dpkg database; the run-time libraries that the
# package depends on are the host's, so dependencies are not checked there.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >/dev/null
dpkg --root="$root" -L korvane | grep -q '/usr/include/korvane.h'
lib=$(find "$root/usr/lib" -name 'libkorvane.so.0' | head -n 1)
[ -n "$lib" ] || { echo "the package holds no libkorvane.so.0"; exit 1; }
"$root/usr/bin/korvane-sim" --help >/dev/null
# The command-line program runs from the package, on the package's library.
dpkg --root="$root" -L korvane | grep -qx '/usr/bin/korvane'
LD_LIBRARY_PATH="$(dirname "$lib")" "$root/usr/bin/korvane" --help >/dev/null
dpkg --root="$root" -L korvane | grep -qx '/usr/share/man/man3/P_Connect.3'
dpkg --root="$root" -L korvane | grep -qx '/usr/share/man/man1/korvane-sim.1'
dpkg --root="$root" -L korvane | grep -qx '/usr/share/man/man1/korvane.1'
echo "package $(basename "$deb") installs and runs"
