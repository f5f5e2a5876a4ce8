# MPEG-2 video in program and transport streams from ffmpeg's muxers, for the
# video file session. Next to each file in mpeg2s/:
#   <file>.json     ffprobe's facts of the container and streams
#   <file>.frames   ffprobe's decoded video frames, one line each:
#                   "<pts>,<best_effort_timestamp>" (90 kHz ticks)
#   <file>.yuv      ffmpeg's decoding (-idct xvid) of the pictures, raw I420
# mpeg2s/index.txt lists "<file> <width> <height>" for the tests.
mkdir -p mpeg2s
index=mpeg2s/index.txt
: > "$index"

BE=(-fflags +bitexact -flags +bitexact)

# clip <file> <width> <height> <frames> <sound codec> <muxer options...> -- <video options...>
clip() {
  local name=$1 f=mpeg2s/$1 w=$2 h=$3 n=$4 sound=$5
  shift 5
  local mux=()
  while [ "$1" != "--" ]; do mux+=("$1"); shift; done
  shift
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -frames:v "$n" -map 0:v -map 1:a -pix_fmt yuv420p -threads 1 -c:v mpeg2video "$@" \
    -c:a "$sound" -b:a 128k -shortest "${BE[@]}" "${mux[@]}" "$f"
  ref_probe "$f"
  ffprobe -v error -select_streams v:0 -show_entries frame=pts,best_effort_timestamp -of csv=p=0 "$f" \
    | awk -F, 'NF >= 2 { print $1 "," $2 }' > "$f.frames"
  "${FF[@]}" -idct xvid -threads 1 -i "$f" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$f.yuv"
  echo "$name $w $h" >> "$index"
}

# Program stream (MPEG-1 system packs), B pictures and a long group.
clip long_gop.mpg 320 240 40 mp2 -f mpeg -- -g 30 -bf 2 -qscale:v 5
# Program stream of the DVD kind, interlaced standard definition.
clip interlaced.vob 720 576 10 mp2 -f vob -- -g 6 -bf 2 -flags +ildct+ilme -top 1 -qscale:v 8
# Transport streams: MPEG audio; AAC in ADTS starting 10 s into the clock.
clip mp2.ts 320 240 30 mp2 -f mpegts -- -g 12 -bf 2 -qscale:v 5
clip aac_offset.ts 320 240 30 aac -f mpegts -output_ts_offset 10 -- -g 12 -bf 2 -qscale:v 5
# The 33-bit clock wraps to zero about half a second into the clip (the
# muxer starts the clock 1.4 s after the offset).
clip wrap.ts 320 240 30 mp2 -f mpegts -output_ts_offset 95441.86 -- -g 12 -bf 0 -qscale:v 5
# MPEG-2 video in an MP4 file (an mp4v entry whose esds names MPEG-2 video).
clip mpeg2.mp4 320 240 20 aac -f mp4 -- -g 10 -bf 2 -qscale:v 5
