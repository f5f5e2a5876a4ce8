#!/usr/bin/env bash
# The decode that the export benchmark's pictures come from, alone: each of
# its two clips decoded through Gorvel's video-file session (grvdec --grv:
# sound left out, an MD5 of every picture) beside ffmpeg decoding the same
# file with an MD5 of every picture (framemd5), both as whole processes.
# Both do the same work on the same cores: every run is pinned with taskset
# to the same CPUS (default the last four cores of the script's mask), the
# session takes its thread count
# from the cores it may use (one session: one thread a core, at most 8) and
# ffmpeg gets that count with -threads. The runs go in pairs whose order
# alternates; prints the machine's load, the medians of the wall and
# processor seconds and of the peak memory, and the speed, whole process
# (median of the pairs' ffmpeg time / ours, above 1 = ours faster). Every
# picture is first checked against ffmpeg's: a wrong one, or a failed run,
# stops the script with exit status 1.
# The export of these clips cannot run faster than this decode. Figures are
# wall-clock and vary with the machine's load.
#   bench/kestrin/export_decode_bench.sh [build dir (build/release)] [cache folder (build/bench-cache/kestrin)]
# PAIRS (default 3) sets the pairs per clip, CPUS (e.g. "4-7") the cores.
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"
. "$(dirname "$0")/clip_cache.sh"
[ -x "$build/bench/grvdec" ] || { echo "build $build/bench/grvdec first (ninja -C $build grvdec)" >&2; exit 1; }
clip a30 testsrc2 30 30 60
clip b30 smptehdbars 30 30 60
pairs=${PAIRS:-3}
cpus=$(bench_cores 4)
# The session's thread count on these cores, as its driver chooses it for one
# running session: a thread a core, at most 8.
threads=$(taskset -c "$cpus" nproc)
((threads > 8)) && threads=8
echo "load: $(load_now); cores $cpus, $threads decoding threads on both sides, $pairs pairs"
printf '%-4s %8s  %s\n' clip pictures "$(pair_columns)"
for name in a30 b30; do
  file="$cache/$name.mp4"
  pictures=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$file")
  ours_cmd=(taskset -c "$cpus" "$build/bench/grvdec" --grv "$file")
  peer_cmd=(taskset -c "$cpus" ffmpeg -nostdin -v error -threads "$threads" -i "$file" -an -f framemd5 -)
  if ! cmp -s <("${ours_cmd[@]}") <("${peer_cmd[@]}" | awk -F, '!/^#/ { gsub(/ /, "", $6); print $6 }'); then
    echo "$file: not every picture matches ffmpeg's" >&2
    exit 1
  fi
  paired "$pairs" ours_cmd peer_cmd || exit 1
  printf '%-4s %8s  %s\n' "$name" "$pictures" "$(pair_summary)"
done
