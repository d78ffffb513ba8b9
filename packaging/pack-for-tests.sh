#!/bin/sh
# Packs the programs already built in <build dir> (no second build) into <out dir>, afresh: the
# package and tarball that the package test and the updater's tests use.
# Usage: pack-for-tests.sh <build dir> <out dir>
set -eu
build="$(cd "$1" && pwd)"
out="$2"
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; echo "pack-for-tests: cpack failed" >&2; exit 1; }
# What the tests take; cpack's work folder is not needed once both files are there.
rm -rf "$out/_CPack_Packages"
ls "$out"
