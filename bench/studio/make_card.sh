#!/usr/bin/env bash
# Makes a camera card's contents as the new-user session puts one in: a
# DCIM/100NBRA folder of 24 clips (1280x720, 30 fps, 3.5 s, H.264 and AAC,
# two kinds taken in turn) and 24 photos (1280x720 JPEG), every other photo
# with an embedded preview picture (EXIF thumbnail, 160 pixels wide).
# Usage: make_card.sh <folder>   (needs ffmpeg and exiftool)
set -euo pipefail
card=${1:?card folder}
folder="$card/DCIM/100NBRA"
mkdir -p "$folder"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
ff -f lavfi -i testsrc2=size=1280x720:rate=30:duration=3.5 -f lavfi -i sine=frequency=440:duration=3.5 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/a.mp4"
ff -f lavfi -i smptehdbars=size=1280x720:rate=30:duration=3.5 -f lavfi -i sine=frequency=660:duration=3.5 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/b.mp4"
ff -f lavfi -i testsrc=size=1280x720:rate=1 -frames:v 1 -q:v 3 "$work/photo.jpg"
ff -i "$work/photo.jpg" -vf scale=160:-2 "$work/preview.jpg"
for i in $(seq 1 24); do
  if [ $((i % 2)) -eq 1 ]; then clip=a; else clip=b; fi
  cp "$work/$clip.mp4" "$folder/$(printf 'NBRA%04d.MP4' "$i")"
  photo="$folder/$(printf 'NBRA%04d.JPG' $((100 + i)))"
  cp "$work/photo.jpg" "$photo"
  if [ $((i % 2)) -eq 0 ]; then exiftool -q -overwrite_original "-ThumbnailImage<=$work/preview.jpg" "$photo"; fi
done
