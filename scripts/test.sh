#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test
# (the media set is made on the first run). Extra arguments go to ctest,
# for example: scripts/test.sh -L gorvel. A test that skips fails the run
# unless tests/expected_skips.txt names it (scripts/check_skips.cmake).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" test
results="$top/build/test/ctest-results.xml"
gtest_results="$top/build/test/gtest-results"
rm -rf "$results" "$gtest_results"
# The tests run in a session bus of their own, as the program does on a
# desktop: without one, a library that wants the bus (SDL's video set-up)
# starts one itself by forking, which can hang a sanitized, threaded test.
bus=()
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  bus=(dbus-run-session --)
fi
"${bus[@]}" ctest --test-dir "$top/build/test" --output-on-failure -j "$(nproc)" --output-junit "$results" "$@"
cmake -DRESULTS="$results" -DGTEST_RESULTS="$gtest_results" -DEXPECTED="$top/tests/expected_skips.txt" -P "$top/scripts/check_skips.cmake"
