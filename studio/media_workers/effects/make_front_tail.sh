#!/usr/bin/env bash
# Makes the studio's built-in opening and ending clips with ffmpeg:
# Front_1.mp4, Front_2.mp4, Front_3.mp4, Tail_1.mp4 and Tail_2.mp4, each a
# 3-second 1280x720 H.264 clip at 30 frames per second with a soft AAC chord
# (48 kHz stereo), rates the editing engine accepts. Openings fade in from
# black, endings fade out to it.
#
#   make_front_tail.sh <ffmpeg> <output folder>
#
# Each clip is written under a temporary name and renamed when complete, so a
# failed or interrupted run leaves no half-made clip behind.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <ffmpeg> <output folder>" >&2
  exit 2
fi
ffmpeg=$1
out=$2
mkdir -p "$out"

readonly SIZE=1280x720 RATE=30 SECONDS_=3
readonly LAST=$((SECONDS_ * RATE - 20))  # first frame of a 20-frame fade-out

# clip <name> <video source> <fade> <chord frequencies...>
clip() {
  local name=$1 source=$2 fade=$3
  shift 3
  local inputs=() mix="" i=1
  for f in "$@"; do
    inputs+=(-f lavfi -i "sine=frequency=$f:sample_rate=48000:duration=$SECONDS_")
    mix+="[$i:a]"
    i=$((i + 1))
  done
  local video="[0:v]format=yuv420p"
  if [ "$fade" = in ]; then
    video+=",fade=t=in:st=0:d=0.7"
  else
    video+=",fade=t=out:st=$((SECONDS_ - 1)):d=1"
  fi
  local audio="${mix}amix=inputs=$#:normalize=0,volume=0.12,afade=t=in:d=0.3,afade=t=out:st=$((SECONDS_ - 1)):d=1"
  local tmp="$out/.$name.part.mp4"
  "$ffmpeg" -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i "$source" "${inputs[@]}" \
    -filter_complex "$video[v];$audio,aformat=channel_layouts=stereo[a]" -map "[v]" -map "[a]" \
    -t "$SECONDS_" -r "$RATE" -c:v libx264 -preset veryfast -crf 24 -g "$RATE" -pix_fmt yuv420p \
    -c:a aac -b:a 96k -ar 48000 -movflags +faststart -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
    "$tmp"
  mv -f "$tmp" "$out/$name.mp4"
}

grad() { echo "gradients=size=$SIZE:rate=$RATE:duration=$SECONDS_:speed=0.03:c0=$1:c1=$2:seed=$3"; }

clip Front_1 "$(grad 0x1e3c72 0x2a9d8f 1)" in 261.63 329.63 392.00
clip Front_2 "$(grad 0xf4a261 0x6a4c93 2)" in 293.66 369.99 440.00
clip Front_3 "mandelbrot=size=$SIZE:rate=$RATE:maxiter=256:start_scale=2:end_scale=0.6,trim=duration=$SECONDS_" in \
  220.00 277.18 329.63
clip Tail_1 "$(grad 0x264653 0xe9c46a 3)" out 392.00 329.63 261.63
clip Tail_2 "$(grad 0x6a4c93 0x1d3557 4)" out 440.00 349.23 293.66
