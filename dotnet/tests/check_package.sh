#!/bin/sh
# SPDX-License-Identifier: MIT
# check_package.sh NUPKG SOURCE_DIR SIMULATOR [WIN64_MODULE WIN32_MODULE]:
# unpacks the NuGet package and checks what it holds: the assembly, its XML
# documentation and Mono's map for each framework, the native libraries
# under runtimes/RID/native (the Windows modules, of the right machine,
# wherever the MinGW builds made them), and the manifest's licence and
# repository. Then it runs the guide's C# program as an application that
# took the package runs it: the assembly and the package's libkorvane.so.0
# beside the program, nothing from the build tree or the system's library
# directories. The printer is a simulator on a loopback address.
set -eu
nupkg=$1 src=$2 simulator=$3 win64=${4:-} win32=${5:-}
tmp=$(mktemp -d)
. "$(dirname "$0")/guide_program.sh"
fail() { echo "FAIL: $*"; exit 1; }

python3 -m zipfile -e "$nupkg" "$tmp/package"
cd "$tmp/package"
for framework in net45 netcoreapp3.1; do
    for f in Korvane.dll Korvane.xml Korvane.dll.config; do
        test -f "lib/$framework/$f" || fail "no lib/$framework/$f"
    done
    grep -q 'target="libkorvane.so.0"' "lib/$framework/Korvane.dll.config" || fail "the map of $framework names no libkorvane.so.0"
done
grep -q '<member name="M:Korvane.KorvaneSession.CallAsync' lib/net45/Korvane.xml || fail "the XML documentation lacks CallAsync"
readelf -d runtimes/linux-x64/native/libkorvane.so.0 | grep -q 'SONAME.*\[libkorvane.so.0\]' ||
    fail "runtimes/linux-x64/native/libkorvane.so.0 is not the library"
# A PE module's machine: 0x8664 for x86-64, 0x14c for x86.
machine() {
    python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read()
print(hex(struct.unpack_from("<H", d, struct.unpack_from("<I", d, 0x3C)[0] + 4)[0]))' "$1"
}
for pair in "win-x64 $win64 0x8664" "win-x86 $win32 0x14c"; do
    set -- $pair
    rid=$1 module=${2:-} want=${3:-}
    if [ -z "$want" ]; then want=$module; module=""; fi
    if [ -n "$module" ] && [ -f "$module" ]; then
        test -f "runtimes/$rid/native/KORVANE.dll" || fail "$module is built, and the package has no runtimes/$rid/native/KORVANE.dll"
        [ "$(machine "runtimes/$rid/native/KORVANE.dll")" = "$want" ] || fail "runtimes/$rid/native/KORVANE.dll is not a $rid module"
        cmp -s "$module" "runtimes/$rid/native/KORVANE.dll" || fail "runtimes/$rid/native/KORVANE.dll is not $module"
        echo "runtimes/$rid/native/KORVANE.dll: the $rid module"
    elif [ -f "runtimes/$rid/native/KORVANE.dll" ]; then
        [ "$(machine "runtimes/$rid/native/KORVANE.dll")" = "$want" ] || fail "runtimes/$rid/native/KORVANE.dll is not a $rid module"
    else
        echo "runtimes/$rid/native: not built here (scripts/build-windows makes it)"
    fi
done
manifest=Korvane.nuspec
grep -q '<license type="expression">MIT</license>' $manifest || fail "the manifest has no licence expression"
grep -q '<repository type="git" url="[^"]*"' $manifest || fail "the manifest names no repository"
grep -q "<version>$(sed -n 's/^project(korvane VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")</version>" $manifest ||
    fail "the package's version is not the project's"
test -f LICENSE.txt || fail "no licence file"

mkdir "$tmp/app"
guide_program "$tmp/app/CardJob.cs"
cp lib/net45/Korvane.dll lib/net45/Korvane.dll.config runtimes/linux-x64/native/libkorvane.so.0 "$tmp/app/"
cd "$tmp/app"
mcs -nologo -warnaserror+ -r:Korvane.dll -out:CardJob.exe CardJob.cs
start_printer 11
env -u LD_LIBRARY_PATH -u MONO_PATH timeout 60 mono CardJob.exe "$address" >"$tmp/out"
cat "$tmp/out"
grep -q "track 1 reads back as written" "$tmp/out" || fail "the card job did not run"
echo "the package's assembly and native library run the guide's program"
