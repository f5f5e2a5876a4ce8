# MPEG-4 visual clips with AAC sound in MP4 files, for the video file session:
# one with B-VOPs (two between references), one without. Next to each:
#   <file>.json      ffprobe's facts
#   <file>.packets   ffprobe's packets (stream, pts, dts, duration, size, flags)
#   <file>.yuv       ffmpeg's decoding (-idct xvid) of the pictures, raw I420
mkdir -p mpeg4s

clip() {  # clip <name> <encoder options...>
  local f=mpeg4s/$1.mp4
  shift
  "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t 1.2 -map 0:v -map 1:a -pix_fmt yuv420p -threads 1 -c:v mpeg4 -q:v 4 "$@" -c:a aac -b:a 64k \
    -fflags +bitexact -flags +bitexact "$f"
  ref_probe "$f"
  ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size,flags -of csv=p=0 "$f" \
    | awk -F, 'NF >= 6 { print $1 "," $2 "," $3 "," $4 "," $5 "," $6 }' > "$f.packets"
  "${FF[@]}" -idct xvid -threads 1 -i "$f" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$f.yuv"
}

clip ipb -g 12 -bf 2
clip ip -g 12 -bf 0
