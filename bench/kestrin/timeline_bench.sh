#!/usr/bin/env bash
# Decode plus compose of a 60-second 1080p60 camera-like timeline (two 30.5 s
# x264 clips joined by a one-second dissolve, a subtitle that fades, MP3
# music), pictures drained as fast as the stages give them, in process, beside
# one ffmpeg filter graph doing the same work (fps=30, xfade, drawtext with a
# fade, acrossfade and amix, output to null), timed by ffmpeg's own -benchmark
# clock, which leaves its start-up out as ours does. Each pair runs on the
# same processors (taskset), the order alternating from pair to pair; prints
# the medians and the speed (ffmpeg's time / ours, above 1 = ours faster).
# The clips are made once into a cache folder. The machine may be shared: the
# figures are wall-clock and vary with its load. The preview benchmark plays
# the same timeline in real time through the preview output stage and counts
# pictures dropped or repeated against 30 per second and sound underruns.
#   bench/kestrin/timeline_bench.sh [build dir (build/release)] [cache folder (build/bench-cache/kestrin)]
#                                   [benchmarks ("timeline preview")]
# CPUS_LIST (default "0 0-3") sets the processor sets, PAIRS (default 3) the
# pairs per set.
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"
. "$(dirname "$0")/clip_cache.sh"
benches=${3:-timeline preview}
for b in $benches; do bench_tool "kestrin_${b}_bench" > /dev/null; done
clip a testsrc2 60 30.5 120
clip b smptehdbars 60 30.5 120
[ -s "$cache/music.mp3" ] || ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
  -i "sine=frequency=330:sample_rate=48000:duration=61" -ac 2 -c:a libmp3lame -b:a 128k -y "$cache/music.mp3"
cpus_list=${CPUS_LIST:-0 0-3}
pairs=${PAIRS:-3}
font=$(fc-match -f '%{file}' sans)
# ffmpeg_graph <processors>: prints the seconds of ffmpeg's graph (its rtime).
ffmpeg_graph() {
  local threads
  threads=$(taskset -c "$1" nproc)
  taskset -c "$1" ffmpeg -hide_banner -nostdin -benchmark -threads "$threads" \
    -i "$cache/a.mp4" -i "$cache/b.mp4" -i "$cache/music.mp3" -filter_complex \
    "[0:v]fps=30[v0];[1:v]fps=30[v1];[v0][v1]xfade=transition=fade:duration=1:offset=29.5,\
drawtext=fontfile=$font:text='Sixty seconds':fontsize=48:fontcolor=white:x=w/10:y=h*0.8:\
alpha='if(lt(t,3),t-2,if(gt(t,55),56-t,1))':enable='between(t,2,56)'[v];\
[0:a][1:a]acrossfade=d=1[a0];[a0][2:a]amix=inputs=2:duration=first[a]" \
    -map '[v]' -map '[a]' -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p'
}
# ours <benchmark> <processors>: prints the benchmark's wall seconds.
ours() {
  taskset -c "$2" "$build/bench/kestrin_${1}_bench" "$cache/a.mp4" "$cache/b.mp4" "$cache/music.mp3" 30.5 |
    sed -n 's/.* in \([0-9.]*\) s wall.*/\1/p'
}
for b in $benches; do
  for cpus in $cpus_list; do
    if [ "$b" != timeline ]; then
      echo "$b, processors $cpus:"
      taskset -c "$cpus" "$build/bench/kestrin_${b}_bench" "$cache/a.mp4" "$cache/b.mp4" "$cache/music.mp3" 30.5
      continue
    fi
    ourTimes=() peerTimes=()
    for ((i = 0; i < pairs; i++)); do
      if ((i % 2 == 0)); then
        ourTimes+=("$(ours "$b" "$cpus")"); peerTimes+=("$(ffmpeg_graph "$cpus")")
      else
        peerTimes+=("$(ffmpeg_graph "$cpus")"); ourTimes+=("$(ours "$b" "$cpus")")
      fi
    done
    o=$(printf '%s\n' "${ourTimes[@]}" | median)
    p=$(printf '%s\n' "${peerTimes[@]}" | median)
    echo "timeline, processors $cpus: ours ${o} s, ffmpeg graph ${p} s (medians of $pairs), speed $(awk -v o="$o" -v p="$p" 'BEGIN {printf "%.2f", p / o}')"
  done
done
