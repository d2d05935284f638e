#!/bin/sh
# check_install.sh BUILD_DIR SOURCE_DIR LIBDIR STANDIN_FOLDER CC CXX GENERATOR BUILT_FLOWDIGEST
#
# The installed tree as a user gets it, installed into a temporary prefix:
# the library folder holds only the SDK's own libraries, the stand-ins sit in
# their private folder; the program runs from the prefix; C programs build
# with pkg-config's flags alone, C and C++ programs with the CMake packages
# alone (tests/install/consumer), and they call a function of every header
# the flags reach; the pkg-config files name normalised folders and none the
# compiler or linker searches anyway; all of it again once the prefix has
# moved. Then a build with SDK_INSTALL_STANDINS=OFF installs nothing of the
# stand-ins, headers included, and its packages take the platform's headers
# and libraries from the folder named by SDK_PLATFORM_DIR or, without it,
# from the compiler's and linker's default folders. Its builds run
# CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set.
set -eu
build=$1 src=$2 libdir=$3 standins=$4 cc=$5 cxx=$6 generator=$7 built=$8
here=$src/tests/install
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the users' builds and runs get besides the installed tree: the
# platform's folders where they stand for the default folders.
build_env=""
run_path=""
cmake_args=""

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

# Every installed header is one that the C users include, and so call a
# function of.
check_headers_used() {
    for f in "$1"/include/*/*; do
        name=${f##*/}
        grep -qF "#include \"$name\"" "$here"/use_*.c || fail "no user in $here includes the installed $name"
    done
}

# The folders the compiler and the linker search by themselves.
default_folders() {
    {
        "$cc" -print-search-dirs | sed -n 's/^libraries: =//p' | tr ':' '\n'
        echo | "$cc" -xc -E -v - 2>&1 | sed -n '/^#include <...> search starts here:/,/^End of search list/s/^ //p'
    } | while read -r dir; do
        [ -n "$dir" ] && realpath -m "$dir"
    done
}

# The pkg-config files name folders as configure found them, normalised,
# and none of the default folders.
check_pc_files() {
    defaults=$(default_folders)
    for lib in kitbag snipshape census; do
        for var in prefix libdir includedir; do
            value=$(PKG_CONFIG_PATH="$1/$libdir/pkgconfig" pkg-config --variable="$var" "$lib")
            case $value in *//*) fail "$lib.pc: $var is $value" ;; esac
        done
        # shellcheck disable=SC2013 # the flags are words
        for word in $(sed -n 's/^\(Cflags\|Libs\): //p' "$1/$libdir/pkgconfig/$lib.pc"); do
            case $word in
            -I/* | -L/*) dir=${word#-?} ;;
            -Wl,-rpath,/*) dir=${word#-Wl,-rpath,} ;;
            *) continue ;;
            esac
            case $dir in *//* | */ | */./* | */../* | */. | */..) fail "$lib.pc: $word is not normalised" ;; esac
            [ -d "$dir" ] || fail "$lib.pc: $word names no folder"
            if printf '%s\n' "$defaults" | grep -qxF "$(realpath -m "$dir")"; then
                fail "$lib.pc: $word names a folder the compiler or the linker searches anyway"
            fi
        done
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
        # shellcheck disable=SC2086 # the flags and the settings are words
        quietly "$work/cc.log" env $build_env "$cc" -std=c11 -Wall -Wextra -Werror -pedantic -o "$work/pc_$lib" \
            "$here/use_$lib.c" $flags
        quietly "$work/run.log" env LD_LIBRARY_PATH="$1/$libdir${run_path:+:$run_path}" "$work/pc_$lib"
    done
}

check_cmake_users() {
    # shellcheck disable=SC2086 # the arguments are words
    quietly "$work/consumer.log" cmake -S "$here/consumer" -B "$work/$2" -G "$generator" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$1" -DSDK_EXPECTED_PREFIX="$1" \
        $cmake_args
    # shellcheck disable=SC2086 # the settings are words
    quietly "$work/consumer.log" env $build_env cmake --build "$work/$2"
    loader="-u LD_LIBRARY_PATH"
    [ -z "$run_path" ] || loader="LD_LIBRARY_PATH=$run_path"
    for lib in kitbag snipshape census; do
        for lang in c cxx; do
            # shellcheck disable=SC2086 # the setting is words
            quietly "$work/run.log" env $loader "$work/$2/use_${lib}_$lang"
        done
    done
}

"$built" -c "$src/examples/ecmp_offline.json" -o "$work/built.json" 2>/dev/null

quietly "$work/install.log" cmake --install "$build" --prefix "$work/prefix"
check_libdir "$work/prefix" with-standins
for lib in qzlog qzcomp qzutils qzdreg_access marrow; do
    [ -e "$work/prefix/$libdir/$standins/lib$lib.so.1" ] || fail "stand-in lib$lib.so.1 missing"
done
check_headers_used "$work/prefix"
check_pc_files "$work/prefix"
check_program "$work/prefix"
check_pkgconfig_users "$work/prefix"
check_cmake_users "$work/prefix" consumer

mv "$work/prefix" "$work/moved"
check_pc_files "$work/moved"
check_program "$work/moved"
check_pkgconfig_users "$work/moved"
check_cmake_users "$work/moved" consumer-moved

# Without the stand-ins, for a platform whose own headers and libraries
# (here copies of the stand-ins) sit in a folder of their own: only the
# deliverables are built, nothing of the stand-ins is installed, and nothing
# installed names the private folder.
platform=$work/platform
mkdir -p "$platform/include" "$platform/lib"
cp "$src"/platform/*/include/*.h "$platform/include/"
for lib in qzlog qzcomp qzutils qzdreg_access marrow; do
    cp -P "$build/platform/$lib/lib$lib.so"* "$platform/lib/"
done
quietly "$work/off.log" cmake -S "$src" -B "$work/off" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DSDK_INSTALL_STANDINS=OFF -DSDK_PLATFORM_DIR="$platform" -DSDK_TESTS=OFF \
    -DSDK_BENCH=OFF
quietly "$work/off.log" cmake --build "$work/off" --target sdk_deliverables
quietly "$work/off.log" cmake --install "$work/off" --prefix "$work/off-prefix"
check_libdir "$work/off-prefix" without-standins
found=$(find "$work/off-prefix" -name 'libqz*' -o -name 'libmarrow*')
[ -z "$found" ] || fail "stand-ins installed with SDK_INSTALL_STANDINS=OFF: $found"
for header in "$src"/platform/*/include/*.h; do
    found=$(find "$work/off-prefix" -name "${header##*/}")
    [ -z "$found" ] || fail "a stand-in's header installed with SDK_INSTALL_STANDINS=OFF: $found"
done
found=$(grep -rl "$standins" "$work/off-prefix" || true)
[ -z "$found" ] || fail "with SDK_INSTALL_STANDINS=OFF these name the private folder: $found"
check_headers_used "$work/off-prefix"
check_pc_files "$work/off-prefix"
check_program "$work/off-prefix"
check_pkgconfig_users "$work/off-prefix"
check_cmake_users "$work/off-prefix" consumer-off

# The same platform in the default folders, which the users' compiler,
# linker and loader search here through their environment (a linker looks
# for the libraries a library needs where the loader does): the installed
# files name no platform folder.
quietly "$work/off.log" cmake -S "$src" -B "$work/off" -DSDK_PLATFORM_DIR=
quietly "$work/off.log" cmake --build "$work/off" --target sdk_deliverables
quietly "$work/off.log" cmake --install "$work/off" --prefix "$work/default-prefix"
found=$(grep -rl "$platform" "$work/default-prefix" || true)
[ -z "$found" ] || fail "with the platform in the default folders these name a platform folder: $found"
check_pc_files "$work/default-prefix"
build_env="CPATH=$platform/include LIBRARY_PATH=$platform/lib LD_LIBRARY_PATH=$platform/lib"
run_path=$platform/lib
cmake_args="-DCMAKE_LIBRARY_PATH=$platform/lib"
check_pkgconfig_users "$work/default-prefix"
check_cmake_users "$work/default-prefix" consumer-default

echo "installed tree: program, pkg-config flags and CMake packages work, also moved; stand-ins only when asked"
