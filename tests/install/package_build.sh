# SPDX-License-Identifier: MIT
# Sourced by the package checks: clone_tree SOURCE DIR makes a clean clone of
# SOURCE's committed tree in DIR; build_packages DIR LOG builds the binary
# packages there with dpkg-buildpackage, as a build daemon does (the
# system's PATH, whatever the caller's holds), writes its output to LOG and
# shows the end of it on failure; fail says why and stops.
fail() { echo "FAIL: $*"; exit 1; }
clone_tree() {
    git clone -q --no-hardlinks "$1" "$2"
}
build_packages() {
    if ! (cd "$1" && env PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        DEB_BUILD_OPTIONS="parallel=${KORVANE_PACKAGE_JOBS:-4} ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -us -uc -b) >"$2" 2>&1; then
        tail -n 60 "$2"
        fail "dpkg-buildpackage failed in $1"
    fi
}
