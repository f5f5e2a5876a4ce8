#!/usr/bin/env bash
# The decode that the export benchmark's pictures come from, alone: each of
# its two clips decoded through Gorvel's video-file session (grvdec --grv:
# the session's own thread count, sound left out, an MD5 of every picture)
# beside ffmpeg decoding the same file on one thread with an MD5 of every
# picture (framemd5), both as whole processes; prints the seconds, the
# pictures per second and the speed, whole process (ffmpeg's time / ours,
# above 1 = ours faster).
# The export of these clips cannot run faster than this decode. Figures are
# wall-clock and vary with the machine's load.
#   bench/kestrin/export_decode_bench.sh [build dir (build/release)] [cache folder (build/bench-cache/kestrin)]
set -euo pipefail
. "$(dirname "$0")/clip_cache.sh"
[ -x "$build/bench/grvdec" ] || { echo "build $build/bench/grvdec first (ninja -C $build grvdec)" >&2; exit 1; }
clip a30 testsrc2 30 30 60
clip b30 smptehdbars 30 30 60
# seconds <command...>: the wall-clock seconds of the command, its output dropped.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
for name in a30 b30; do
  file="$cache/$name.mp4"
  pictures=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$file")
  ours=$(seconds "$build/bench/grvdec" --grv "$file")
  theirs=$(seconds ffmpeg -nostdin -v error -threads 1 -i "$file" -an -f framemd5 -)
  printf '%s: %s pictures, Gorvel session %.2f s (%.1f/s), ffmpeg one thread %.2f s (%.1f/s), speed, whole process (ffmpeg time / ours, above 1 = ours faster) %.2f\n' \
    "$name" "$pictures" "$ours" "$(echo "$pictures / $ours" | bc -l)" "$theirs" "$(echo "$pictures / $theirs" | bc -l)" \
    "$(echo "$theirs / $ours" | bc -l)"
done
