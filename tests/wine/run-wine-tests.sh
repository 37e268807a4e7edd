#!/bin/sh
# tests/wine/run-wine-tests.sh [64] [32]: the Windows test runs.
#
# Installs Wine (wine64; wine32, for which dpkg gets the i386 architecture),
# cross-builds the module and the test programs for each width
# (scripts/build-windows), starts korvane-sim-host natively on a free
# loopback port, and runs each build's ctest, whose test programs run under
# Wine (tests/wine/wine-exec) and reach their simulators through the host.
# The export and import tables of each KORVANE.dll are checked in the same
# ctest runs. Prints how long each step took.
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
host_pid=""
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -f "$log"
}
trap cleanup EXIT
export WINEPREFIX="${WINEPREFIX:-${HOME:-/root}/.wine-korvane}"
export WINEDEBUG="${WINEDEBUG:--all}"
# The prefix is made once, before parallel test programs would race to make
# it, and one wine server serves every run: test programs started side by
# side would otherwise race to start it.
/usr/lib/wine/wineserver -k 2>/dev/null || true  # a server left by an earlier run
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null || true
/usr/lib/wine/wineserver -w  # the server that wineboot used ends first
/usr/lib/wine/wineserver -p
# Wine's own service processes start with the first program and outlive it;
# started here, they hold /dev/null rather than the output pipe of a test
# program, which ctest would otherwise wait on until its time-out.
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1 </dev/null || true
took "Wine prefix ready"

# A free port for the host: it prints "ready" once it listens.
tries=0
while [ -z "$host_pid" ] && [ "$tries" -lt 20 ]; do
    tries=$((tries + 1))
    port=$(( 40000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 20000 ))
    "$host_program" --port "$port" >"$log" 2>&1 &
    pid=$!
    waited=0
    while [ "$waited" -lt 50 ] && kill -0 "$pid" 2>/dev/null && ! grep -q ready "$log"; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if grep -q ready "$log"; then host_pid=$pid; else kill "$pid" 2>/dev/null || true; fi
done
[ -n "$host_pid" ] || { echo "korvane-sim-host did not start:"; cat "$log"; exit 1; }
export KORVANE_SIM_HOST="127.0.0.1:$port"

status=0
for width in $widths; do
    echo "=== Windows $width-bit, under $( [ "$width" = 64 ] && echo wine64 || echo wine )"
    # A test that fails is run once more: under Wine a test process now and
    # then dies at start-up for reasons of the emulator's own. The first
    # failure stays in the output above the second run.
    ctest --test-dir "$root/build-mingw$width" --output-on-failure -j "$jobs" \
        --repeat until-pass:2 || status=1
    took "Windows $width-bit tests"
done
[ "$status" -eq 0 ] && echo "Windows tests passed: $widths-bit"
exit "$status"
