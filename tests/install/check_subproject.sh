#!/bin/sh
# check_subproject.sh SOURCE_DIR CC CXX GENERATOR
#
# The checkout as a subproject of another project (tests/install/subproject,
# which includes it with add_subdirectory): the including project gets none
# of the tests, benchmarks and fuzz targets, its C and C++ programs build
# against kitbag::kitbag, snipshape::snipshape and census::census of the
# build tree and run, and the headers that no package installs are out of
# their reach. Its builds run CMAKE_BUILD_PARALLEL_LEVEL jobs when that is
# set.
set -eu
src=$1 cc=$2 cxx=$3 generator=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "subproject: $*" >&2
    exit 1
}

# Runs a command with its output in a log, shown only when it fails.
quietly() {
    log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}

quietly "$work/configure.log" cmake -S "$src/tests/install/subproject" -B "$work/build" -G "$generator" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DSDK_CHECKOUT="$src"

users=""
for lib in kitbag snipshape census; do
    users="$users use_${lib}_c use_${lib}_cxx"
done
# shellcheck disable=SC2086 # the targets are words
quietly "$work/build.log" cmake --build "$work/build" --target $users
for user in $users; do
    quietly "$work/run.log" env -u LD_LIBRARY_PATH "$work/build/$user"
done

while read -r target header; do
    if cmake --build "$work/build" --target "$target" >"$work/unreached.log" 2>&1; then
        fail "$target: a user reaches $header, which no package installs"
    fi
    if ! grep -q "$header" "$work/unreached.log" || ! grep -qE "No such file|file not found" "$work/unreached.log"; then
        cat "$work/unreached.log" >&2
        fail "$target failed otherwise than by not finding $header"
    fi
done <"$work/build/unreached.txt"

echo "subproject: the build tree's <lib>::<lib> build and run their users, reach what the packages install, no tests"
