#!/usr/bin/env bash
# 1920 x 1080 interlaced 4:2:0 frames, deinterlaced whole process on both
# sides: deint_bench and ffmpeg's yadif (mode 0, one thread) read the same raw
# frames and write the deinterlaced frames to /dev/null. Prints the best of
# three runs of each in processor time (user + system) and the speed, whole
# process: ffmpeg's time / ours (above 1 = ours faster); also with our plain
# kernels, and ffmpeg's time for reading and writing alone.
#   bench/deinterlace/deint_bench.sh [build dir (build/release)] [frames (120)]
set -euo pipefail
build=${1:-build/release}
frames=${2:-120}
tool=$build/bench/deint_bench
[ -x "$tool" ] || { echo "build $tool first (ninja -C $build deint_bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=60,noise=alls=6:allf=t" \
  -vf tinterlace=mode=interleave_top -frames:v "$frames" -pix_fmt yuv420p -f rawvideo "$work/in.yuv"
cat "$work/in.yuv" > /dev/null

best() {  # best <command...>: the least user + system time of three runs, seconds
  local b=1e9 t
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time" -f "%U %S" "$@" > /dev/null 2>&1
    t=$(awk '{print $1 + $2}' "$work/time")
    b=$(awk -v a="$t" -v b="$b" 'BEGIN {print (a < b ? a : b)}')
  done
  echo "$b"
}

ours=$(best "$tool" 1920 1080 "$work/in.yuv" /dev/null)
plainOurs=$(best env STUDIO_CPU_TIER=plain "$tool" 1920 1080 "$work/in.yuv" /dev/null)
theirs=$(best ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p \
  -s 1920x1080 -i "$work/in.yuv" -vf setfield=tff,yadif=mode=0:parity=tff -f rawvideo -y /dev/null)
copy=$(best ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p \
  -s 1920x1080 -i "$work/in.yuv" -f rawvideo -y /dev/null)
awk -v o="$ours" -v p="$plainOurs" -v t="$theirs" -v c="$copy" -v n="$frames" 'BEGIN {
  printf "ours (sse2):  %.3f s (%.2f ms per frame)\n", o, 1000 * o / n
  printf "ours (plain): %.3f s (%.2f ms per frame)\n", p, 1000 * p / n
  printf "ffmpeg yadif: %.3f s (%.2f ms per frame)\n", t, 1000 * t / n
  printf "ffmpeg without the filter: %.3f s (%.2f ms per frame)\n", c, 1000 * c / n
  printf "speed, whole process (ffmpeg time / ours, above 1 = ours faster): %.2f (plain kernels %.2f)\n", t / o, t / p }'
