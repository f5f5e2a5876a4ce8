#!/usr/bin/env bash
# The engine's export of a 60-second 1080p30 timeline of two 30 s x264 clips
# beside one ffmpeg filter graph that decodes, joins and encodes them the same
# way; prints the speed, in process (ffmpeg's time / ours, above 1 = ours
# faster). The clips are made once into a cache folder. Figures are wall-clock
# and vary with the machine's load (printed). PAIRS (default 3) sets the
# pairs, whose order alternates.
#   bench/kestrin/export_bench.sh [build dir (build/release)] [cache folder (build/bench-cache/kestrin)]
set -euo pipefail
. "$(dirname "$0")/clip_cache.sh"
tool=$(bench_tool kestrin_export_bench)
clip a30 testsrc2 30 30 60
clip b30 smptehdbars 30 30 60
"$tool" "$cache/a30.mp4" "$cache/b30.mp4" 30 "$cache" "${PAIRS:-3}"
