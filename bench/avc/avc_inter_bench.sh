#!/usr/bin/env bash
# The speed of the H.264 decoder on P and B pictures beside ffmpeg's. Makes two
# 1080p High-profile camera-like streams once (a panning, zooming, grainy
# scene; 30 fps at 16 Mbit/s in 0.5 s groups; 60 fps at 20 Mbit/s with four
# slices a picture; B pyramids, weighted prediction, the 8x8 transform,
# deblocking), checks that our decoder gives every picture exactly as ffmpeg
# does (1, 2 and 4 threads, plain and processor kernels), then runs
# avc_inter_bench on them.
#
#   bench/avc/avc_inter_bench.sh [build dir] [avc_inter_bench options...]
#
# UHD=1 adds a 2160p30 stream; --process times whole processes (grvdec
# against ffmpeg); STOP=1 also puts each stream into an MP4 file and times
# how long stopping a busy video file session on it takes (avc_stop_bench).
#
# The build dir (default build/release) is a release build with the benchmarks
# (scripts/build.sh bench makes it):
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=OFF -DSTUDIO_BENCH=ON
#   ninja -C build/release grvdec avc_inter_bench avc_stop_bench
# X264_EXTRA adds x264 options (e.g. --no-cabac for the variable-length-code
# mode); such streams go into a folder of their own.
set -euo pipefail

build=${1:-build/release}
[ $# -gt 0 ] && shift
extra=${X264_EXTRA:-}
out=$build/bench-media/avc-inter${extra:+-$(printf '%s' "$extra" | tr -c 'a-z0-9' '_')}
mkdir -p "$out"
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)

# camera <out.264> <rate> <kbit/s> [x264 options...]: 300 pictures of 1080p
# (FRAMES and SCALE, e.g. 3840:2160, change the count and the size).
camera() {
  local es=$1 rate=$2 kbits=$3
  shift 3
  [ -s "$es" ] && return 0
  echo "making $es" >&2
  "${FF[@]}" -f lavfi -i "mandelbrot=size=2400x1400:rate=$rate:start_scale=3:end_scale=0.3:maxiter=256" \
    -f lavfi -i "testsrc2=size=2400x1400:rate=$rate" \
    -filter_complex "[0:v][1:v]blend=all_mode=overlay,crop=1920:1080:240+200*sin(t/2):160+140*sin(t/3),hue=s=0.7,scale=${SCALE:-1920:1080},noise=alls=8:allf=t,format=yuv420p" \
    -frames:v "${FRAMES:-300}" -f yuv4mpegpipe - \
    | x264 --quiet --no-progress --threads 4 --demuxer y4m --profile high --preset medium \
        --bitrate "$kbits" --vbv-maxrate $((kbits * 5 / 4)) --vbv-bufsize "$kbits" "$@" $extra -o "$es.tmp" -
  mv "$es.tmp" "$es"
}

camera "$out/camera_1080p30.264" 30 16000 --keyint 15 --min-keyint 15 --bframes 3 --b-pyramid normal --weightp 2
camera "$out/camera_1080p60.264" 60 20000 --keyint 30 --bframes 2 --weightp 2 --slices 4
# A 4K camera's 2160p30 at 50 Mbit/s (120 pictures), with UHD=1 only.
streams=("$out"/camera_1080p30.264 "$out"/camera_1080p60.264)
if [ "${UHD:-0}" = 1 ]; then
  FRAMES=120 SCALE=3840:2160 camera "$out/camera_2160p30.264" 30 50000 --keyint 15 --min-keyint 15 --bframes 3 \
    --b-pyramid normal --weightp 2
  streams+=("$out"/camera_2160p30.264)
fi

for es in "${streams[@]}"; do
  "${FF[@]}" -i "$es" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - \
    | awk -F, '!/^#/ { gsub(/ /, "", $6); print $6 }' > "$es.md5"
  for threads in 1 2 4; do
    for tier in "" --plain; do
      if ! "$build/bench/grvdec" --threads "$threads" $tier "$es" | cmp -s - "$es.md5"; then
        echo "$es: not every picture matches ffmpeg's ($threads threads ${tier:-processor tier})" >&2
        exit 1
      fi
    done
  done
  echo "$es: every picture matches ffmpeg's (1, 2 and 4 threads, both tiers)"
done

"$build/bench/avc_inter_bench" "$@" "${streams[@]}"

if [ "${STOP:-0}" = 1 ]; then
  mp4s=()
  for es in "${streams[@]}"; do
    rate=$(basename "$es" .264)
    rate=${rate##*p}
    [ -s "${es%.264}.mp4" ] || "${FF[@]}" -fflags +genpts -framerate "$rate" -i "$es" -c copy "${es%.264}.mp4"
    mp4s+=("${es%.264}.mp4")
  done
  "$build/bench/avc_stop_bench" "${mp4s[@]}"
fi
