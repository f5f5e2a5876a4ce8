# Elementary video streams for the stream-header parsers (H.264 in every
# chroma format and bit depth x264 writes, field-coded and 1080-line H.264,
# H.265, MPEG-4 Part 2, MPEG-2 video) with ffprobe's facts of each stream and
# of each frame; MPEG audio files with ffmpeg's decoding.
mkdir -p esparse mpa

# ffprobe's facts of a video elementary stream:
#   <file>.stream  key=value lines of the first video stream
#   <file>.frames  "<byte position> <picture type> <interlaced 0/1>" of every frame
es_facts() {
  ffprobe -v error -select_streams v:0 \
    -show_entries stream=codec_name,profile,width,height,coded_width,coded_height,pix_fmt,field_order,r_frame_rate \
    -of default=nw=1 "$1" > "$1.stream"
  ffprobe -v error -show_entries frame=pkt_pos,pict_type,interlaced_frame -of csv=p=0 "$1" \
    | awk -F, '/^[0-9]+,[A-Z],[01]/ { print $1, $2, $3 }' > "$1.frames"
}

# x264 with access unit delimiters, so that the tests can cut the stream into
# access units without parsing it.
#   h264_es <name> <width> <height> <frames> <pix_fmt> [x264 options...]
h264_es() {
  local name=$1 w=$2 h=$3 n=$4 fmt=$5
  shift 5
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v "$n" -pix_fmt "$fmt" -f yuv4mpegpipe - \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m --aud "$@" -o "esparse/$name.264" - 2>/dev/null
  es_facts "esparse/$name.264"
}

h264_es h264_main_ipb     352 288 24 yuv420p   --profile main --bframes 3 --b-pyramid normal --keyint 12
h264_es h264_high10       320 240  8 yuv420p   --output-depth 10 --bframes 2
h264_es h264_high422_10   320 240  8 yuv422p   --output-csp i422 --output-depth 10 --bframes 2
h264_es h264_high444_cqm  320 240  8 yuv444p   --output-csp i444 --cqm jvt --bframes 2
h264_es h264_tff          704 576  6 yuv420p   --tff --bframes 2
h264_es h264_1080_ntsc   1920 1080 3 yuv420p   --preset ultrafast --fps 30000/1001

# H.265 from ffmpeg's libx265, with access unit delimiters.
hevc_es() {  # hevc_es <name> <width> <height> <frames> <pix_fmt>
  "${FF[@]}" -f lavfi -i "testsrc2=size=$2x$3:rate=30" -frames:v "$4" -pix_fmt "$5" -c:v libx265 \
    -x265-params "aud=1:bframes=2:keyint=8:pools=1:frame-threads=1:log-level=error" -f hevc "esparse/$1.hevc"
  es_facts "esparse/$1.hevc"
}
hevc_es hevc_main        352 288 12 yuv420p
hevc_es hevc_main10_odd  200 150  8 yuv420p10le

# MPEG-4 Part 2 from ffmpeg's and Xvid's encoders, progressive and interlaced.
"${FF[@]}" -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 12 -c:v mpeg4 -bf 2 -g 6 -f m4v esparse/mpeg4_ipb.m4v
"${FF[@]}" -f lavfi -i testsrc2=size=352x288:rate=30000/1001 -frames:v 8 -c:v libxvid -bf 0 -f m4v esparse/mpeg4_xvid.m4v
"${FF[@]}" -f lavfi -i testsrc2=size=704x576:rate=25 -frames:v 6 -c:v mpeg4 -flags +ildct+ilme -f m4v \
  esparse/mpeg4_interlaced.m4v
# MPEG-2 video.
"${FF[@]}" -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 12 -c:v mpeg2video -bf 2 -g 6 -f mpeg2video \
  esparse/mpeg2_ipb.m2v
for f in esparse/*.m4v esparse/*.m2v; do es_facts "$f"; done

# MPEG audio without an Xing/LAME frame, so that ffmpeg decodes every frame
# the file holds: MPEG-1, MPEG-2 and MPEG-2.5 Layer III and MPEG-1 Layer II.
BE=(-fflags +bitexact -flags +bitexact)
tone() {  # tone <rate> <channels> <seconds>
  local e="0.4*sin(2*PI*440*t)+0.2*sin(2*PI*3300*t)"
  [ "$2" = 2 ] && e="$e|0.35*sin(2*PI*660*t+1)+0.15*sin(2*PI*5100*t)"
  echo "aevalsrc=$e:s=$1:d=$3"
}
"${FF[@]}" -f lavfi -i "$(tone 44100 2 1.5)" -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 "${BE[@]}" \
  mpa/l3_stereo_44100.mp3
"${FF[@]}" -f lavfi -i "$(tone 22050 1 1.5)" -c:a libmp3lame -b:a 48k -write_xing 0 -id3v2_version 0 "${BE[@]}" \
  mpa/l3_mono_22050.mp3
"${FF[@]}" -f lavfi -i "$(tone 8000 1 1.5)" -c:a libmp3lame -b:a 16k -write_xing 0 -id3v2_version 0 "${BE[@]}" \
  mpa/l3_mono_8000.mp3
"${FF[@]}" -f lavfi -i "$(tone 48000 2 1.5)" -c:a mp2 -b:a 192k "${BE[@]}" -f mp2 mpa/l2_stereo_48000.mp2
for f in mpa/*.mp3 mpa/*.mp2; do ref_audio "$f"; done
