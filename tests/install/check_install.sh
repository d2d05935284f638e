#!/bin/sh
# check_install.sh BUILD_DIR SOURCE_DIR LIBDIR STANDIN_FOLDER CC CXX GENERATOR BUILT_FLOWDIGEST
#
# The installed tree as a user gets it, installed into a temporary prefix:
# the library folder holds only the SDK's own libraries, the stand-ins sit in
# their private folder; the program runs from the prefix; C programs build
# with pkg-config's flags alone, C and C++ programs with the CMake packages
# alone (tests/install/consumer); all of it again once the prefix has moved.
# Then a build with SDK_INSTALL_STANDINS=OFF installs no stand-in at all.
# Its builds run CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set.
set -eu
build=$1 src=$2 libdir=$3 standins=$4 cc=$5 cxx=$6 generator=$7 built=$8
here=$src/tests/install
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "installed tree: $*" >&2
    exit 1
}

# Runs a command with its output in a log, shown only when it fails.
quietly() {
    log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}

# The library folder holds the SDK's libraries, their packages and the
# stand-ins' private folder, nothing else.
check_libdir() {
    for f in "$1/$libdir"/*; do
        name=${f##*/}
        case $name in
        libkitbag.so* | libsnipshape.so* | libcensus.so* | pkgconfig | cmake) ;;
        "$standins") [ "$2" = with-standins ] || fail "$name installed" ;;
        *) fail "$libdir holds $name" ;;
        esac
    done
}

# The program starts from the prefix, with no help from the loader's path,
# and answers as the built one does.
check_program() {
    env -u LD_LIBRARY_PATH "$1/bin/flowdigest" -c "$src/examples/ecmp_offline.json" -o "$work/installed.json" \
        2>"$work/installed.err" || { cat "$work/installed.err" >&2; fail "flowdigest from $1 failed"; }
    cmp "$work/installed.json" "$work/built.json"
}

check_pkgconfig_users() {
    for lib in kitbag snipshape census; do
        flags=$(PKG_CONFIG_PATH="$1/$libdir/pkgconfig" pkg-config --cflags --libs "$lib")
        # shellcheck disable=SC2086 # the flags are words
        quietly "$work/cc.log" "$cc" -std=c11 -Wall -Wextra -Werror -pedantic -o "$work/pc_$lib" \
            "$here/use_$lib.c" $flags
        quietly "$work/run.log" env LD_LIBRARY_PATH="$1/$libdir" "$work/pc_$lib"
    done
}

check_cmake_users() {
    quietly "$work/consumer.log" cmake -S "$here/consumer" -B "$work/$2" -G "$generator" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$1" -DSDK_EXPECTED_PREFIX="$1"
    quietly "$work/consumer.log" cmake --build "$work/$2"
    for lib in kitbag snipshape census; do
        for lang in c cxx; do
            quietly "$work/run.log" env -u LD_LIBRARY_PATH "$work/$2/use_${lib}_$lang"
        done
    done
}

"$built" -c "$src/examples/ecmp_offline.json" -o "$work/built.json" 2>/dev/null

quietly "$work/install.log" cmake --install "$build" --prefix "$work/prefix"
check_libdir "$work/prefix" with-standins
for lib in qzlog qzcomp qzutils qzdreg_access marrow; do
    [ -e "$work/prefix/$libdir/$standins/lib$lib.so.1" ] || fail "stand-in lib$lib.so.1 missing"
done
check_program "$work/prefix"
check_pkgconfig_users "$work/prefix"
check_cmake_users "$work/prefix" consumer

mv "$work/prefix" "$work/moved"
check_program "$work/moved"
check_pkgconfig_users "$work/moved"
check_cmake_users "$work/moved" consumer-moved

# Without the stand-ins: only the deliverables are built, and nothing
# installed names the private folder.
quietly "$work/off.log" cmake -S "$src" -B "$work/off" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DSDK_INSTALL_STANDINS=OFF -DSDK_TESTS=OFF -DSDK_BENCH=OFF
quietly "$work/off.log" cmake --build "$work/off" --target flowdigest kitbag snipshape census
quietly "$work/off.log" cmake --install "$work/off" --prefix "$work/off-prefix"
check_libdir "$work/off-prefix" without-standins
found=$(find "$work/off-prefix" -name 'libqz*' -o -name 'libmarrow*')
[ -z "$found" ] || fail "stand-ins installed with SDK_INSTALL_STANDINS=OFF: $found"
found=$(grep -rl "$standins" "$work/off-prefix" || true)
[ -z "$found" ] || fail "with SDK_INSTALL_STANDINS=OFF these name the private folder: $found"

echo "installed tree: program, pkg-config flags and CMake packages work, also moved; stand-ins only when asked"
