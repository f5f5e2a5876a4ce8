#!/bin/sh
# Runs a test program on a private X server (studio_on_virtual_display, the
# tests' one way to an X server) in a session bus of its own.
# Usage: run_on_virtual_display.sh <launcher> <program>
# Exit status 77 (skipped) only when the program skipped its cases; a server
# that cannot be started fails the entry with the server's own answer.
launcher=$1
program=$2
# A session bus of its own when none is given: otherwise a library that
# wants one (SDL's video set-up) forks to start it, which can hang a
# sanitized, threaded program.
bus=
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  bus="dbus-run-session --"
fi
out=$($bus "$launcher" "$program" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ $rc -eq 0 ] && printf '%s' "$out" | grep -q "\[  SKIPPED \]"; then exit 77; fi
exit $rc
