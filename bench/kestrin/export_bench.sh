#!/usr/bin/env bash
# The engine's export of a 60-second 1080p30 timeline of two 30 s x264 clips
# beside ffmpeg with libx264 encoding the same pictures from raw; prints the
# ratio. The clips are made once into a cache folder. Figures are wall-clock
# and vary with the machine's load.
#   bench/kestrin/export_bench.sh [build dir (build/release)] [cache folder (build/bench-cache/kestrin)]
set -euo pipefail
build=${1:-build/release}
cache=${2:-build/bench-cache/kestrin}
tool=$build/bench/kestrin_export_bench
[ -x "$tool" ] || { echo "build $tool first (ninja -C $build kestrin_export_bench)" >&2; exit 1; }
mkdir -p "$cache"
clip() {  # clip <name> <source>: 30 s of 1080p30 with some grain, AAC sound
  [ -s "$cache/$1.mp4" ] && return
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "$2=size=1920x1080:rate=30,noise=alls=8:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 30 -c:v libx264 -preset veryfast -crf 20 \
    -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -y "$cache/$1.mp4.part.mp4"
  mv "$cache/$1.mp4.part.mp4" "$cache/$1.mp4"
}
clip a30 testsrc2
clip b30 smptehdbars
"$tool" "$cache/a30.mp4" "$cache/b30.mp4" 30 "$cache"
