# Helpers for the media set scripts in sets/. Every helper writes into the
# current folder (the media output folder) and is deterministic: same tools,
# same bytes.

FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)

# The sets' Python rewrites import their shared modules (h264_syntax.py) from
# beside this file.
export PYTHONPATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)${PYTHONPATH:+:$PYTHONPATH}"

# Raw pictures as a Y4M stream on stdout: a moving test pattern.
#   src_y4m <width> <height> <frames> [rate]
src_y4m() {
  "${FF[@]}" -f lavfi -i "testsrc2=size=$1x$2:rate=${4:-25}" -frames:v "$3" \
    -pix_fmt yuv420p -f yuv4mpegpipe -
}

# An H.264 stream made by x264 from the test pattern, in an MP4 file and as the
# same stream in Annex B form. x264 writes Matroska (it keeps the time stamps of
# B pictures, which a raw stream does not carry); ffmpeg copies it into MP4.
#   x264_mp4 <out.mp4> <out.264> <width> <height> <frames> [x264 options...]
x264_mp4() {
  local mp4=$1 es=$2 w=$3 h=$4 n=$5
  shift 5
  local mkv="${mp4%.mp4}.tmp.mkv"
  src_y4m "$w" "$h" "$n" \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m "$@" -o "$mkv" - 2>"$mkv.log" \
    || { cat "$mkv.log" >&2; return 1; }
  rm -f "$mkv.log"
  "${FF[@]}" -i "$mkv" -c copy -fflags +bitexact -flags +bitexact "$mp4"
  rm -f "$mkv"
  mp4_to_es "$mp4" "$es"
}

# The video stream of a container as an Annex B elementary stream.
#   mp4_to_es <in.mp4> <out.264>
mp4_to_es() {
  "${FF[@]}" -i "$1" -map 0:v:0 -c copy -bsf:v h264_mp4toannexb -f h264 "$2"
}

# ffmpeg's MD5 of every decoded picture, in display order, nothing dropped or doubled.
ref_video() {
  "${FF[@]}" -i "$1" -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 "$1.framemd5"
}

# ffmpeg's decoding of the first sound stream as raw signed 16-bit PCM, interleaved.
ref_audio() {
  "${FF[@]}" -i "$1" -map 0:a:0 -f s16le -acodec pcm_s16le "$1.pcm"
}

# ffprobe's facts of the container and its streams.
ref_probe() {
  ffprobe -v error -show_format -show_streams -of json "$1" > "$1.json"
}
