#!/bin/sh
# check_install.sh BUILD_DIR THIS_DIR EXAMPLES LIBDIR CC BUILT_FLOWDIGEST
set -eu
build=$1 here=$2 examples=$3 libdir=$4 cc=$5 built=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The program starts from the prefix, with no help from the loader's path,
# and answers as the built one does.
env -u LD_LIBRARY_PATH "$prefix/bin/flowdigest" -c "$examples/ecmp_offline.json" -o "$work/installed.json" \
    2>"$work/installed.err"
"$built" -c "$examples/ecmp_offline.json" -o "$work/built.json" 2>/dev/null
cmp "$work/installed.json" "$work/built.json"

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
for lib in kitbag snipshape census; do
    # shellcheck disable=SC2046 # the flags are words
    "$cc" -std=c11 -Wall -Werror -o "$work/use_$lib" "$here/use_$lib.c" $(pkg-config --cflags --libs "$lib")
    LD_LIBRARY_PATH="$prefix/$libdir" "$work/use_$lib"
done
echo "installed tree: program and pkg-config flags work"
