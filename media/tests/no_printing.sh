#!/bin/sh
# Libraries never print: no library of the tree calls the C library's
# standard-output writers (printf, puts, putchar and their checked forms) or
# names the standard output stream (stdout, std::cout), which every other way
# of writing to it needs. Diagnostics go through the platform's debug lines
# (Plat_DebugLine, on the standard error stream when turned on).
# Usage: no_printing.sh <library>...
set -eu
status=0
for lib in "$@"; do
  names=$(nm -D --undefined-only "$lib") || { echo "no_printing: nm -D $lib failed" >&2; exit 1; }
  found=$(printf '%s\n' "$names" | awk '{ print $NF }' | sed 's/@.*//' |
    grep -E '^(printf|vprintf|puts|putchar|putchar_unlocked|__printf_chk|__vprintf_chk|stdout|_IO_2_1_stdout_|_ZSt4cout|_ZSt5wcout)$' |
    sort -u | tr '\n' ' ') || true
  if [ -n "$found" ]; then
    echo "no_printing: $(basename "$lib") writes to the standard output: $found" >&2
    status=1
  fi
done
exit $status
