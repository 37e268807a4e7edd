#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/wine/run-wine-tests.sh [64] [32]: the Windows test runs.
#
# Installs Wine (wine64; wine32, for which dpkg gets the i386 architecture),
# cross-builds the module and the test programs for each width
# (scripts/build-windows), starts korvane-sim-host natively on a free
# loopback port, and runs each build's ctest, whose test programs run under
# Wine (tests/wine/wine-exec) and reach their simulators through the host.
# The export and import tables of each KORVANE.dll are checked in the same
# ctest runs. Prints how long each step took, and the reason of each
# program that Windows does not run.
#
# Test networks: Wine's sockets are made by the wine server, in the network
# namespace the server runs in, whatever namespace the program was started
# in. So the programs that build test networks get a namespace of their own,
# the library's host (kvt-<pid>-wine), with a wine server of their own in
# it (a second prefix: a server belongs to a prefix) and a second
# korvane-sim-host there, which builds each test network around that
# namespace. Those programs run one at a time (RESOURCE_LOCK); the others
# run side by side on the build host's loopback as before.
#
# WINEPREFIX may be set; by default each source tree has a prefix of its
# own, so that runs from two checkouts at once never stop each other's
# wine servers. The network prefix is WINEPREFIX-network unless
# KORVANE_WINE_NETWORK_PREFIX is set.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
widths=${*:-64 32}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
now() { date +%s; }
step_start=$(now)
took() { echo "--- $1: $(( $(now) - step_start )) s"; step_start=$(now); }

# Wine: wine64 runs 64-bit programs; 32-bit ones need wine32 from i386.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=""
installed wine64 || missing="$missing wine64"
installed wine || missing="$missing wine"
case " $widths " in *" 32 "*)
    if ! installed wine32:i386; then
        dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
        missing="$missing wine32:i386"
    fi ;;
esac
if [ -n "$missing" ]; then
    echo "installing:$missing"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi
took "Wine installed"

"$root/scripts/build-windows" $widths
took "Windows builds"

# The simulator host is a native program of the Linux build.
[ -f "$root/build/build.ninja" ] || "$root/scripts/install-deps"
[ -f "$root/build/build.ninja" ] || cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target korvane-sim-host
host_program="$root/build/tests/wine/korvane-sim-host"

log=$(mktemp)
network_log=$(mktemp)
host_pid=""
network_host_pid=""
tree_key=$(printf '%s' "$root" | cksum | cut -d' ' -f1)
export WINEPREFIX="${WINEPREFIX:-${HOME:-/root}/.wine-korvane-$tree_key}"
export KORVANE_WINE_NETWORK_PREFIX="${KORVANE_WINE_NETWORK_PREFIX:-$WINEPREFIX-network}"
export KORVANE_WINE_NETNS="kvt-$$-wine"
export WINEDEBUG="${WINEDEBUG:--all}"
cleanup() {
    for pid in $host_pid $network_host_pid; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX="$KORVANE_WINE_NETWORK_PREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    ip netns del "$KORVANE_WINE_NETNS" 2>/dev/null || true
    rm -f "$log" "$log.tests" "$network_log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The library's host of the programs that build test networks: loopback
# only, until a test network adds its link.
ip netns add "$KORVANE_WINE_NETNS"
ip -n "$KORVANE_WINE_NETNS" link set dev lo up
ip netns exec "$KORVANE_WINE_NETNS" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0

# Each prefix is made once, before parallel test programs would race to
# make it, and one wine server serves every run of it: test programs
# started side by side would otherwise race to start it. The network
# prefix's server runs in the library's host, where its sockets must be.
# Wine's own service processes start with the first program and outlive
# it; started here, they hold /dev/null rather than the output pipe of a
# test program, which ctest would otherwise wait on until its time-out.
prepare_prefix() {  # PREFIX [NAMESPACE]
    in_ns=""
    [ -n "${2:-}" ] && in_ns="ip netns exec $2"
    WINEPREFIX=$1 /usr/lib/wine/wineserver -k 2>/dev/null || true  # a server left by an earlier run
    WINEPREFIX=$1 $in_ns /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null || true
    WINEPREFIX=$1 /usr/lib/wine/wineserver -w  # the server that wineboot used ends first
    WINEPREFIX=$1 $in_ns /usr/lib/wine/wineserver -p
    WINEPREFIX=$1 $in_ns /usr/lib/wine/wine64 wineboot >/dev/null 2>&1 </dev/null || true
}
prepare_prefix "$WINEPREFIX"
prepare_prefix "$KORVANE_WINE_NETWORK_PREFIX" "$KORVANE_WINE_NETNS"
took "Wine prefixes ready"

# A free port for a host: it prints "ready" once it listens. Sets
# started_pid and started_port.
start_host() {  # LOG [ip netns exec NS] PROGRAM ARGS...
    out=$1
    shift
    started_pid=""
    tries=0
    while [ -z "$started_pid" ] && [ "$tries" -lt 20 ]; do
        tries=$((tries + 1))
        started_port=$(( 40000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 20000 ))
        "$@" --port "$started_port" ${host_args:-} >"$out" 2>&1 &
        pid=$!
        waited=0
        while [ "$waited" -lt 50 ] && kill -0 "$pid" 2>/dev/null && ! grep -q ready "$out"; do
            sleep 0.1
            waited=$((waited + 1))
        done
        if grep -q ready "$out"; then started_pid=$pid; else kill "$pid" 2>/dev/null || true; fi
    done
    [ -n "$started_pid" ] || { echo "korvane-sim-host did not start:"; cat "$out"; exit 1; }
}
start_host "$log" "$host_program"
host_pid=$started_pid
export KORVANE_SIM_HOST="127.0.0.1:$started_port"
host_args="--library-netns $KORVANE_WINE_NETNS" start_host "$network_log" \
    ip netns exec "$KORVANE_WINE_NETNS" "$host_program"
network_host_pid=$started_pid
export KORVANE_SIM_HOST_NETWORK="127.0.0.1:$started_port"

status=0
for width in $widths; do
    echo "=== Windows $width-bit, under $( [ "$width" = 64 ] && echo wine64 || echo wine )"
    # A test that fails is run once more: under Wine a test process now and
    # then dies at start-up for reasons of the emulator's own. The first
    # failure stays in the output above the second run.
    ctest --test-dir "$root/build-mingw$width" --output-on-failure -j "$jobs" -LE soak \
        --repeat until-pass:2 || status=1
    cp "$root/build-mingw$width/Testing/Temporary/LastTest.log" "$log.tests"
    # The soak run, briefly: that it runs under Wine at all (./run-tests
    # leaves it out on Linux; `ctest -L soak` runs it for longer).
    KORVANE_SOAK_SECONDS="${KORVANE_SOAK_SECONDS:-20}" \
        ctest --test-dir "$root/build-mingw$width" --output-on-failure -L soak || status=1
    echo "--- Windows $width-bit: tests that skipped themselves or a part, and why"
    awk '/: Skipped$/ { at = $0; next }
         at != "" { print "skipped: " at " " $0; at = "" }
         /^left out: / { print }' "$log.tests" "$root/build-mingw$width/Testing/Temporary/LastTest.log" | sort -u
    # A host that ended early fails every test that needs it: say so.
    for pid in $host_pid $network_host_pid; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "korvane-sim-host (pid $pid) is no longer running; its log:"
            cat "$log" "$network_log"
            status=1
        fi
    done
    echo "--- Windows $width-bit: test programs not run on Windows, and why"
    sed 's/^/skipped: /' "$root/build-mingw$width/windows-skipped.txt"
    took "Windows $width-bit tests"
done
[ "$status" -eq 0 ] && echo "Windows tests passed: $widths-bit"
exit "$status"
