# Camera-like clips without sound: MPEG-2 video alone in a program stream and
# in a transport stream, as ffmpeg writes them without an audio stream (-an).
# Into silent/, next to each:
#   <file>.json    ffprobe's facts of the container and streams
#   <file>.yuv     ffmpeg's decoding of the pictures, raw 4:2:0
# silent/index.txt lists "<file> <width> <height> <pictures>".
mkdir -p silent
index=silent/index.txt
: > "$index"

# clip <file> <muxer>
clip() {
  local f=silent/$1
  "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -t 2 -an -pix_fmt yuv420p -threads 1 \
    -c:v mpeg2video -q:v 5 -g 12 -bf 2 -fflags +bitexact -flags +bitexact -f "$2" "$f"
  ref_probe "$f"
  "${FF[@]}" -threads 1 -i "$f" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$f.yuv"
  echo "$1 320 240 $(($(stat -c %s "$f.yuv") / (320 * 240 * 3 / 2)))" >> "$index"
}

clip mpeg2.mpg mpeg
clip mpeg2.ts mpegts
