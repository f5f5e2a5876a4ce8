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
# CPUS_LIST (default: the last core, then the last four cores of the script's
# mask) sets the processor sets, PAIRS (default 3) the pairs per set.
# The script fails (exit status 1) when a run fails or prints no time, when
# the timeline bench misses pictures, and when the preview drops more than
# MAX_DROPPED pictures (default 0) or reaches no end.
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"
. "$(dirname "$0")/clip_cache.sh"
benches=${3:-timeline preview}
for b in $benches; do bench_tool "kestrin_${b}_bench" > /dev/null; done
clip a testsrc2 60 30.5 120
clip b smptehdbars 60 30.5 120
[ -s "$cache/music.mp3" ] || ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
  -i "sine=frequency=330:sample_rate=48000:duration=61" -ac 2 -c:a libmp3lame -b:a 128k -y "$cache/music.mp3"
cpus_list=${CPUS_LIST:-$(CPUS= bench_cores 1) $(CPUS= bench_cores 4)}
max_dropped=${MAX_DROPPED:-0}
pairs=${PAIRS:-3}
font=$(fc-match -f '%{file}' sans)
# ffmpeg_graph <processors>: prints "<wall s> <cpu s>" of ffmpeg's graph (its
# rtime, and utime + stime); fails when ffmpeg fails.
ffmpeg_graph() {
  local threads out
  threads=$(taskset -c "$1" nproc)
  out=$(taskset -c "$1" ffmpeg -hide_banner -nostdin -benchmark -threads "$threads" \
    -i "$cache/a.mp4" -i "$cache/b.mp4" -i "$cache/music.mp3" -filter_complex \
    "[0:v]fps=30[v0];[1:v]fps=30[v1];[v0][v1]xfade=transition=fade:duration=1:offset=29.5,\
drawtext=fontfile=$font:text='Sixty seconds':fontsize=48:fontcolor=white:x=w/10:y=h*0.8:\
alpha='if(lt(t,3),t-2,if(gt(t,55),56-t,1))':enable='between(t,2,56)'[v];\
[0:a][1:a]acrossfade=d=1[a0];[a0][2:a]amix=inputs=2:duration=first[a]" \
    -map '[v]' -map '[a]' -f null - 2>&1) || { echo "ffmpeg graph failed: $out" >&2; return 1; }
  printf '%s\n' "$out" | sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s rtime=\([0-9.]*\)s.*/\3 \1 \2/p' \
    | awk '{ print $1, $2 + $3 }' | grep . || { echo "ffmpeg printed no time: $out" >&2; return 1; }
}
# ours <processors>: prints "<wall s> <cpu s>" of the timeline benchmark (its
# own wall time, and the whole process's processor time); fails when the
# benchmark fails or prints no time line.
ours() {
  local out times
  times=$(mktemp)
  out=$(/usr/bin/time -f '%U %S' -o "$times" taskset -c "$1" "$build/bench/kestrin_timeline_bench" \
    "$cache/a.mp4" "$cache/b.mp4" "$cache/music.mp3" 30.5) || { echo "timeline bench failed: $out" >&2; rm -f "$times"; return 1; }
  wall=$(printf '%s\n' "$out" | sed -n 's/.* in \([0-9.]*\) s wall.*/\1/p')
  [ -n "$wall" ] || { echo "timeline bench printed no time: $out" >&2; rm -f "$times"; return 1; }
  echo "$wall $(awk '{ print $1 + $2 }' "$times")"
  rm -f "$times"
}
for b in $benches; do
  for cpus in $cpus_list; do
    if [ "$b" != timeline ]; then
      echo "$b, processors $cpus:"
      out=$(taskset -c "$cpus" "$build/bench/kestrin_${b}_bench" "$cache/a.mp4" "$cache/b.mp4" "$cache/music.mp3" 30.5) \
        || { printf '%s\n' "$out"; echo "$b bench failed (no end reached, or it could not play)" >&2; exit 1; }
      printf '%s\n' "$out"
      dropped=$(printf '%s\n' "$out" | sed -n 's/.*against 30 fps: \([0-9]*\) dropped.*/\1/p')
      [ -n "$dropped" ] || { echo "$b bench printed no count of dropped pictures" >&2; exit 1; }
      ((dropped <= max_dropped)) || { echo "$b: $dropped pictures dropped (MAX_DROPPED $max_dropped)" >&2; exit 1; }
      continue
    fi
    ourTimes=() peerTimes=()
    for ((i = 0; i < pairs; i++)); do
      if ((i % 2 == 0)); then
        ourTimes+=("$(ours "$cpus")") || exit 1
        peerTimes+=("$(ffmpeg_graph "$cpus")") || exit 1
      else
        peerTimes+=("$(ffmpeg_graph "$cpus")") || exit 1
        ourTimes+=("$(ours "$cpus")") || exit 1
      fi
    done
    o=$(printf '%s\n' "${ourTimes[@]}" | median)
    p=$(printf '%s\n' "${peerTimes[@]}" | median)
    oc=$(printf '%s\n' "${ourTimes[@]}" | awk '{ print $2 }' | median)
    pc=$(printf '%s\n' "${peerTimes[@]}" | awk '{ print $2 }' | median)
    speed=$(for ((i = 0; i < pairs; i++)); do echo "${ourTimes[i]} ${peerTimes[i]}" | awk '{ printf "%.4f\n", $3 / $1 }'; done | median)
    echo "timeline, processors $cpus, load $(load_now): ours ${o} s (cpu ${oc} s), ffmpeg graph ${p} s (cpu ${pc} s)" \
      "(medians of $pairs), speed $(printf '%.2f' "$speed")"
  done
done
