#!/usr/bin/env bash
# Installs what is missing, builds the studio and starts it (NubraStudio from
# the program folder build/release/bin, beside its skin plug-in).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" release
exec "$top/build/release/bin/NubraStudio" "$@"
