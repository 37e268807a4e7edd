#!/bin/sh
# SPDX-License-Identifier: MIT
# check_install.sh BUILD_DIR SOURCE_DIR WITH_SIMULATOR [EXTRA_CFLAGS]
# Installs the build into a temporary prefix, builds consumers against the
# installed files only, in C and in C++ (korvane.hpp), through pkg-config
# and through the CMake package, and runs each against a simulator: each
# connects, sends one command and collects its answer.
set -eu
build=$1
src=$2
with_simulator=$3
extra=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for header in korvane.h korvane.hpp korvane_tables.hpp; do
    test -f "$tmp/prefix/include/$header" || { echo "no installed $header"; exit 1; }
done
libdir=$(dirname "$(find "$tmp/prefix" -name 'libkorvane.so' | head -n 1)")
soname=$(objdump -p "$libdir/libkorvane.so" | awk '/SONAME/ { print $2 }')
[ "$soname" = "libkorvane.so.0" ] || { echo "unexpected SONAME '$soname'"; exit 1; }
# The manual pages: one per export in section 3, the simulator's in section 1.
for name in $(awk '/global:/ { on = 1; next } /local:/ { on = 0 }
                   on && /^[ \t]*[A-Za-z_0-9]+;/ { gsub(/[ \t;]/, ""); print }' "$src/lib/exports/korvane.map"); do
    test -f "$tmp/prefix/share/man/man3/$name.3" || { echo "no installed page for $name"; exit 1; }
done
test -f "$tmp/prefix/share/man/man1/korvane-sim.1"
test -f "$tmp/prefix/share/man/man1/korvane.1"
test -x "$tmp/prefix/bin/korvane"

# pkg-config
PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --exists korvane
cc $extra -o "$tmp/pc_consumer" "$src/tests/install/consumer.c" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs korvane)
LD_LIBRARY_PATH="$libdir" "$with_simulator" "$tmp/pc_consumer"
c++ -std=c++17 $extra -o "$tmp/pc_consumer_cpp" "$src/tests/install/consumer.cpp" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs korvane)
LD_LIBRARY_PATH="$libdir" "$with_simulator" "$tmp/pc_consumer_cpp"

# find_package(korvane CONFIG)
cmake -S "$src/tests/install/find_package_consumer" -B "$tmp/fp" -G Ninja \
    -DCMAKE_PREFIX_PATH="$tmp/prefix" -DCONSUMER_SOURCE="$src/tests/install/consumer.c" \
    -DCPP_CONSUMER_SOURCE="$src/tests/install/consumer.cpp" \
    -DCMAKE_C_FLAGS="$extra" -DCMAKE_CXX_FLAGS="$extra" >/dev/null
cmake --build "$tmp/fp" >/dev/null
LD_LIBRARY_PATH="$libdir" "$with_simulator" "$tmp/fp/consumer"
LD_LIBRARY_PATH="$libdir" "$with_simulator" "$tmp/fp/consumer_cpp"
echo "installed tree works through pkg-config and find_package"
