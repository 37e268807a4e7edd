#!/bin/sh
# SPDX-License-Identifier: MIT
# check_install.sh BUILD_DIR SOURCE_DIR SIMULATOR: installs the build into a
# temporary prefix and runs the guide's C# program from the installed files
# only: compiled through korvane-sharp.pc, the assembly loaded from the
# prefix's global assembly cache (MONO_GAC_PREFIX) and the library through
# the installed map, by its SONAME (LD_LIBRARY_PATH stands for the system's
# library directories). The printer is a simulator on a loopback address.
set -eu
build=$1 src=$2 simulator=$3
tmp=$(mktemp -d)
sim=""
cleanup() {
    if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
test -L "$tmp/prefix/lib/mono/korvane/Korvane.dll"
grep -q 'target="libkorvane.so.0"' "$tmp"/prefix/lib/mono/gac/Korvane/*/Korvane.dll.config
libdir=$(dirname "$(find "$tmp/prefix" -name 'libkorvane.so.0' | head -n 1)")

awk '/<!-- example: guide_csharp -->/ { want = 1; next }
     want && /^```csharp/ { on = 1; next }
     on && /^```/ { exit }
     on { print }' "$src/docs/guide.md" >"$tmp/CardJob.cs"
PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig" mcs -nologo -pkg:korvane-sharp -out:"$tmp/CardJob.exe" "$tmp/CardJob.cs"

address=127.$(( $$ % 200 + 20 )).$(( $$ / 200 % 250 )).9
"$simulator" --address "$address" --channels 0 >"$tmp/sim.log" 2>&1 &
sim=$!
timeout 10 sh -c "until grep -qs ^ready '$tmp/sim.log'; do sleep 0.1; done" || { cat "$tmp/sim.log"; exit 1; }
MONO_GAC_PREFIX="$tmp/prefix" LD_LIBRARY_PATH="$libdir" timeout 60 mono "$tmp/CardJob.exe" "$address" >"$tmp/out"
cat "$tmp/out"
grep -q "track 1 reads back as written" "$tmp/out"
echo "the installed assembly works from the global assembly cache"
