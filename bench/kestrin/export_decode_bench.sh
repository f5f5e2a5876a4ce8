#!/usr/bin/env bash
# The decode that the export benchmark's pictures come from, alone: each of
# its two clips decoded through Gorvel's video-file session (grvdec --grv:
# sound left out, an MD5 of every picture) beside ffmpeg decoding the same
# file with an MD5 of every picture (framemd5), both as whole processes.
# Both do the same work on the same cores: every run is pinned with taskset
# to the same CPUS (default all of them), the session takes its thread count
# from the cores it may use (one session: one thread a core, at most 8) and
# ffmpeg gets that count with -threads. The runs go in pairs whose order
# alternates; prints the machine's load before and after, the medians of the
# seconds, the pictures per second and the speed, whole process (median of
# the pairs' ffmpeg time / ours, above 1 = ours faster).
# The export of these clips cannot run faster than this decode. Figures are
# wall-clock and vary with the machine's load.
#   bench/kestrin/export_decode_bench.sh [build dir (build/release)] [cache folder (build/bench-cache/kestrin)]
# PAIRS (default 3) sets the pairs per clip, CPUS (e.g. "0-3") the cores.
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"
. "$(dirname "$0")/clip_cache.sh"
[ -x "$build/bench/grvdec" ] || { echo "build $build/bench/grvdec first (ninja -C $build grvdec)" >&2; exit 1; }
clip a30 testsrc2 30 30 60
clip b30 smptehdbars 30 30 60
pairs=${PAIRS:-3}
cpus=${CPUS:-0-$(($(nproc --all) - 1))}
# The session's thread count on these cores, as its driver chooses it for one
# running session: a thread a core, at most 8.
threads=$(taskset -c "$cpus" nproc)
((threads > 8)) && threads=8
# seconds <command...>: the wall-clock seconds of the pinned command, its output dropped.
seconds() {
  local start end
  start=$(date +%s.%N)
  taskset -c "$cpus" "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); cores $cpus, $threads decoding threads on both sides, $pairs pairs"
for name in a30 b30; do
  file="$cache/$name.mp4"
  pictures=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$file")
  ours=() theirs=()
  for ((p = 0; p < pairs; ++p)); do
    if ((p % 2 == 0)); then
      ours+=("$(seconds "$build/bench/grvdec" --grv "$file")")
      theirs+=("$(seconds ffmpeg -nostdin -v error -threads "$threads" -i "$file" -an -f framemd5 -)")
    else
      theirs+=("$(seconds ffmpeg -nostdin -v error -threads "$threads" -i "$file" -an -f framemd5 -)")
      ours+=("$(seconds "$build/bench/grvdec" --grv "$file")")
    fi
  done
  speed=$(for ((p = 0; p < pairs; ++p)); do echo "${theirs[p]} / ${ours[p]}" | bc -l; done | median)
  o=$(printf '%s\n' "${ours[@]}" | median)
  t=$(printf '%s\n' "${theirs[@]}" | median)
  printf '%s: %s pictures, Gorvel session %.2f s (%.1f/s), ffmpeg %d threads %.2f s (%.1f/s), speed, whole process (ffmpeg time / ours, above 1 = ours faster) %.2f\n' \
    "$name" "$pictures" "$o" "$(echo "$pictures / $o" | bc -l)" "$threads" "$t" "$(echo "$pictures / $t" | bc -l)" "$speed"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
