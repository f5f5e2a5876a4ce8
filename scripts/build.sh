#!/usr/bin/env bash
# Builds the project into build/<kind>:
#   release  optimised program and libraries (the default)
#   test     the test build: every test, with AddressSanitizer and UBSan
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
  release) opts=(-DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=OFF) ;;
  test)    opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTUDIO_TESTS=ON -DSTUDIO_SANITIZE=ON) ;;
  *) echo "usage: build.sh [release|test]" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$top/build/$kind" -G Ninja "${opts[@]}"
cmake --build "$top/build/$kind"
