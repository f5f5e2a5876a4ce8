#!/bin/sh
# Runs a test program on a private Xvfb display. Exit status 77 (skipped)
# when xvfb-run is missing or its X server cannot be started, or when the
# program skipped its cases.
program=$1
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run not found: skipped"; exit 77; }
# A session bus of its own when none is given: otherwise a library that
# wants one (SDL's video set-up) forks to start it, which can hang a
# sanitized, threaded program.
bus=
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  bus="dbus-run-session --"
fi
out=$($bus xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" "$program" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ $rc -ne 0 ] && printf '%s' "$out" | grep -q "Xvfb failed to start"; then exit 77; fi
if [ $rc -eq 0 ] && printf '%s' "$out" | grep -q "\[  SKIPPED \]"; then exit 77; fi
exit $rc
