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
. "$(dirname "$0")/guide_program.sh"

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
test -L "$tmp/prefix/lib/mono/korvane/Korvane.dll"
grep -q 'target="libkorvane.so.0"' "$tmp"/prefix/lib/mono/gac/Korvane/*/Korvane.dll.config
libdir=$(dirname "$(find "$tmp/prefix" -name 'libkorvane.so.0' | head -n 1)")

guide_program "$tmp/CardJob.cs"
PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig" mcs -nologo -pkg:korvane-sharp -out:"$tmp/CardJob.exe" "$tmp/CardJob.cs"

start_printer 9
MONO_GAC_PREFIX="$tmp/prefix" LD_LIBRARY_PATH="$libdir" timeout 60 mono "$tmp/CardJob.exe" "$address" >"$tmp/out"
cat "$tmp/out"
grep -q "track 1 reads back as written" "$tmp/out"
echo "the installed assembly works from the global assembly cache"
