#!/bin/sh
# SPDX-License-Identifier: MIT
# check_default_build_type.sh SOURCE_DIR: a build configured without a type
# compiles the library optimised (RelWithDebInfo), while a type that is
# given, None as packagers give it included, is kept.
set -eu
source_dir=$1
# What is checked is CMake's own default, not the caller's flags: a package
# build exports CFLAGS and CXXFLAGS (-O2 among them), which a None build
# would take up.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for given in "" None Debug; do
    dir="$work/build-${given:-none-given}"
    if [ -n "$given" ]; then
        cmake -S "$source_dir" -B "$dir" -G Ninja -DBUILD_TESTING=OFF "-DCMAKE_BUILD_TYPE=$given" >/dev/null
    else
        cmake -S "$source_dir" -B "$dir" -G Ninja -DBUILD_TESTING=OFF >/dev/null
    fi
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
    expected=${given:-RelWithDebInfo}
    # The flags of one library source as the build would compile it.
    flags=$(grep -o '"command": "[^"]*secure/xtea.cpp"' "$dir/compile_commands.json" | head -n 1)
    optimised=no
    case "$flags" in *" -O2 "* | *" -O3 "*) optimised=yes ;; esac
    want_optimised=no
    [ "$expected" = RelWithDebInfo ] && want_optimised=yes
    if [ "$type" != "$expected" ] || [ "$optimised" != "$want_optimised" ]; then
        echo "given '${given}': build type '$type' (expected '$expected'), optimised $optimised (expected $want_optimised)"
        status=1
    else
        echo "given '${given}': build type $type, optimised $optimised"
    fi
done
exit $status
