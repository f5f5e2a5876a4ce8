#!/usr/bin/env bash
# 1920 x 1080 -> 1280 x 720 picture scaling, whole process on both sides:
# mproc_scale_bench and ffmpeg's bilinear scale (one thread) read the same raw
# 4:2:0 frames and write the scaled frames to /dev/null. Prints the best of
# three runs of each in processor time (user + system, steadier than the wall
# clock on a shared machine) and the speed, whole process: ffmpeg's time /
# ours (above 1 = ours faster); then the in-process comparison with swscale.
#   bench/mproc/scale_bench.sh [build dir (build/release)] [frames (120)]
set -euo pipefail
build=${1:-build/release}
frames=${2:-120}
tool=$build/bench/mproc_scale_bench
[ -x "$tool" ] || { echo "build $tool first (ninja -C $build mproc_scale_bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=10:allf=t" \
  -frames:v "$frames" -pix_fmt yuv420p -f rawvideo "$work/in.yuv"
cat "$work/in.yuv" > /dev/null  # into the page cache for both

best() {  # best <command...>: the least user + system time of three runs, seconds
  local b=1e9 t
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time" -f "%U %S" "$@" > /dev/null 2>&1
    t=$(awk '{print $1 + $2}' "$work/time")
    b=$(awk -v a="$t" -v b="$b" 'BEGIN {print (a < b ? a : b)}')
  done
  echo "$b"
}

ours=$(best "$tool" "$work/in.yuv" /dev/null)
theirs=$(best ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p \
  -s 1920x1080 -i "$work/in.yuv" -vf scale=1280:720:flags=bilinear -f rawvideo -y /dev/null)
# ffmpeg reading and writing the same frames without scaling: how much of its
# time is outside the scaler.
plain=$(best ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p \
  -s 1920x1080 -i "$work/in.yuv" -f rawvideo -y /dev/null)
awk -v o="$ours" -v t="$theirs" -v p="$plain" -v n="$frames" 'BEGIN {
  printf "ours:   %.3f s (%.2f ms per frame)\n", o, 1000 * o / n
  printf "ffmpeg: %.3f s (%.2f ms per frame)\n", t, 1000 * t / n
  printf "ffmpeg without the scale filter: %.3f s (%.2f ms per frame)\n", p, 1000 * p / n
  printf "speed, whole process (ffmpeg time / ours, above 1 = ours faster): %.2f\n", t / o }'
"$tool" --in-process 200
