#!/usr/bin/env bash
# Makes a 1080p30 (20 s) and two 2160p30 (10 s) H.264 + AAC clips once (one
# key frame a second, B pictures, grain so that pictures cost what a camera's
# do; the second 2160p clip at 16 Mbit/s, whose pictures stay under 2 MB)
# and runs seek_bench on them.
#
#   bench/gorvel/seek_bench.sh [build dir] [seek_bench options...]
#
# The build dir (default build/release) is a release build with the
# benchmarks: scripts/build.sh bench.
set -euo pipefail

build=${1:-build/release}
[ $# -gt 0 ] && shift
out=$build/bench-media/gorvel
mkdir -p "$out"
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)

# clip <out.mp4> <size> <seconds> <bit rate> [grain]
clip() {
  [ -s "$1" ] && return 0
  echo "making $1" >&2
  "${FF[@]}" -f lavfi -i "testsrc2=size=$2:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$3" \
    -vf "noise=alls=${5:-6}:allf=t,format=yuv420p" -c:v libx264 -preset veryfast -b:v "$4" -g 30 -keyint_min 30 -bf 3 \
    -c:a aac -b:a 128k -movflags +faststart "$1.tmp.mp4"
  mv "$1.tmp.mp4" "$1"
}

clip "$out/clip_1080p30.mp4" 1920x1080 20 12M
clip "$out/clip_2160p30.mp4" 3840x2160 10 40M
clip "$out/clip_2160p30_16m.mp4" 3840x2160 10 16M 2
"$build/bench/seek_bench" "$@" "$out/clip_1080p30.mp4" "$out/clip_2160p30_16m.mp4" "$out/clip_2160p30.mp4"
