#!/usr/bin/env bash
# Installs what is missing, builds the studio and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" release
program="$top/build/release/bin/NubraStudio"
if [ -x "$program" ]; then
  exec "$program" "$@"
fi
echo "The media libraries are built in $top/build/release/bin; the studio program is not part of this build yet."
