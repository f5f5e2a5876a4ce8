#!/usr/bin/env bash
# Builds the project into build/<kind>:
#   release  optimised program and libraries (the default)
#   test     the test build: every test, with AddressSanitizer and UBSan (the
#            benchmarks are built too, so they always compile)
#   bench    the release tree with the benchmarks in build/release/bench/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
  release) opts=(-DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=OFF) ;;
  # Line tables only (-g1): the sanitizers' reports still name every file and
  # line, and the build is a fifth faster than with full debug information.
  test)    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTUDIO_TESTS=ON -DSTUDIO_SANITIZE=ON -DSTUDIO_BENCH=ON
                 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG") ;;
  # The release tree with the benchmarks (build/release/bench/).
  bench)   kind=release; opts=(-DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=OFF -DSTUDIO_BENCH=ON) ;;
  *) echo "usage: build.sh [release|test|bench]" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$top/build/$kind" -G Ninja "${opts[@]}"
cmake --build "$top/build/$kind"
