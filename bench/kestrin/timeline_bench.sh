#!/usr/bin/env bash
# Decode plus compose of a 60-second 1080p60 camera-like timeline (two 30.5 s
# x264 clips joined by a one-second dissolve, a subtitle, MP3 music), pictures
# drained as fast as the stages give them, in process. Run on 1 and on 4
# processors (taskset); prints the multiple of real time of each. The clips are
# made once into a cache folder. The machine may be shared: the figures are
# wall-clock and vary with its load. The preview benchmark plays the same
# timeline in real time through the preview output stage and counts pictures
# dropped or repeated against 30 per second and sound underruns.
#   bench/kestrin/timeline_bench.sh [build dir (build/release)] [cache folder (build/bench-cache/kestrin)]
#                                   [benchmarks ("timeline preview")]
set -euo pipefail
. "$(dirname "$0")/clip_cache.sh"
benches=${3:-timeline preview}
for b in $benches; do bench_tool "kestrin_${b}_bench" > /dev/null; done
clip a testsrc2 60 30.5 120
clip b smptehdbars 60 30.5 120
[ -s "$cache/music.mp3" ] || ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
  -i "sine=frequency=330:sample_rate=48000:duration=61" -ac 2 -c:a libmp3lame -b:a 128k -y "$cache/music.mp3"
for b in $benches; do
  for cpus in 0 0-3; do
    echo "$b, processors $cpus:"
    taskset -c "$cpus" "$build/bench/kestrin_${b}_bench" "$cache/a.mp4" "$cache/b.mp4" "$cache/music.mp3" 30.5
  done
done
