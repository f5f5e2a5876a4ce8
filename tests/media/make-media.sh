#!/usr/bin/env bash
# Makes the test media set into the given folder with Debian's tools (ffmpeg with
# libx264 and libx265, x264, cjpeg), next to each file its reference decoding:
#   <file>.framemd5   ffmpeg's MD5 of every decoded picture (I420, display order)
#   <file>.pcm        ffmpeg's decoding of the sound as raw signed 16-bit PCM
#   <file>.json       ffprobe's facts of the container and streams
# Every script in sets/ adds its own files; a set is made again only when its
# script or lib.sh changed (a stamp per set records the hash).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make-media.sh <output folder>}
mkdir -p "$out/.stamps"
out=$(cd "$out" && pwd)

for tool in ffmpeg ffprobe x264 cjpeg md5sum; do
  command -v "$tool" >/dev/null || { echo "make-media: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done

libhash=$(sha256sum "$here/lib.sh" | cut -d' ' -f1)
for set in "$here"/sets/*.sh; do
  name=$(basename "$set" .sh)
  hash=$(cat <(echo "$libhash") "$set" | sha256sum | cut -d' ' -f1)
  stamp="$out/.stamps/$name"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$hash" ]; then
    echo "make-media: $name is up to date"
    continue
  fi
  echo "make-media: making $name"
  start=$SECONDS
  rm -f "$stamp"
  ( cd "$out" && MEDIA_OUT="$out" bash -euo pipefail -c 'source "$1"; source "$2"' _ "$here/lib.sh" "$set" )
  echo "$hash" > "$stamp"
  echo "make-media: $name took $((SECONDS - start)) s"
done
