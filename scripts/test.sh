#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test
# (the media set is made on the first run). Extra arguments go to ctest,
# for example: scripts/test.sh -L gorvel
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" test
ctest --test-dir "$top/build/test" --output-on-failure -j "$(nproc)" "$@"
