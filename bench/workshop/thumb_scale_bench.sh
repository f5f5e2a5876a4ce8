#!/usr/bin/env bash
# 1920 x 1080 -> 256 x 144 thumbnail scaling beside ffmpeg's scale filter.
# Whole process on both sides: thumb_scale_bench and ffmpeg (one thread,
# fast_bilinear, the nearest of its filters to a two-tap step) read the same
# raw 4:2:0 frames; ours writes the small frames to /dev/null, ffmpeg hands
# them to its null output. Reading 3 MB per frame is a large part of both, so
# ffmpeg's time for reading the frames alone (null output, no filter) is shown
# too. Then our scaler alone in process (warm, one frame in
# memory). Times are processor time (user + system), the least of five runs.
#   bench/workshop/thumb_scale_bench.sh [build dir (build/release)] [frames (120)]
set -euo pipefail
build=${1:-build/release}
frames=${2:-120}
tool=$build/bench/thumb_scale_bench
if [ ! -x "$tool" ]; then
  echo "build $tool first (ninja -C $build thumb_scale_bench)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=30" \
  -frames:v "$frames" -pix_fmt yuv420p -f rawvideo "$tmp/in.yuv"
cat "$tmp/in.yuv" > /dev/null

least_cpu() {  # least_cpu <command...>: seconds of user + system time, least of five runs
  local least="" run
  for run in 1 2 3 4 5; do
    /usr/bin/time -o "$tmp/t$run" -f "%U %S" "$@" > /dev/null 2>&1
  done
  cat "$tmp"/t[1-5] | awk 'NR == 1 || $1 + $2 < m {m = $1 + $2} END {printf "%.3f", m}'
}

raw_in=(-hide_banner -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$tmp/in.yuv")
ours=$(least_cpu "$tool" "$tmp/in.yuv" /dev/null)
ffscale=$(least_cpu ffmpeg "${raw_in[@]}" -vf scale=256:144:flags=fast_bilinear -f null -)
ffread=$(least_cpu ffmpeg "${raw_in[@]}" -f null -)
echo "frames: $frames"
echo "whole process, ours:                  $ours s"
echo "whole process, ffmpeg scale:          $ffscale s"
echo "whole process, ffmpeg only reading:   $ffread s"
awk -v o="$ours" -v f="$ffscale" 'BEGIN {printf "speed, whole process (ffmpeg time / ours, above 1 = ours faster): %.2f\n", f / o}'
"$tool" --in-process 2000
