#!/bin/sh
# Configures the source tree as scripts/build.sh configures the kinds that the
# test build does not cover: the release program alone (the README's first
# command) and the release tree with the benchmarks. Both leave the tests out,
# so a CMake line that touches a test target without checking that tests are
# built breaks them while the test build still passes.
#   configure_kinds.sh <source dir> <scratch dir>
set -eu
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
status=0
for kind in release bench; do
  case "$kind" in
    release) opts="-DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=OFF" ;;
    bench)   opts="-DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=OFF -DSTUDIO_BENCH=ON" ;;
  esac
  # shellcheck disable=SC2086
  if cmake -S "$src" -B "$work/$kind" -G Ninja $opts > "$work/$kind.log" 2>&1; then
    echo "$kind: configures"
  else
    echo "$kind: does not configure:"
    grep -A6 'CMake Error' "$work/$kind.log" || tail -20 "$work/$kind.log"
    status=1
  fi
done
rm -rf "$work/release" "$work/bench"
exit $status
