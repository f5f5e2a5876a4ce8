# H.264 streams from x264 and from ffmpeg's libx264, as Annex B files and in MP4;
# each Annex B file with ffmpeg's decoding and ffprobe's facts (the tests read
# the MP4 files as they are).

h264() {  # h264 <name> <width> <height> <frames> [x264 options...]
  local name=$1
  shift
  x264_mp4 "h264/$name.mp4" "h264/$name.264" "$@"
  ref_video "h264/$name.264"
  ref_probe "h264/$name.264"
}

mkdir -p h264

# Baseline, CAVLC
h264 base_intra_qcif        176 144  10 --profile baseline --keyint 1
h264 base_ip_cif            352 288  30 --profile baseline --ref 3 --keyint 15
h264 base_ip_odd            200 150  20 --profile baseline --keyint 10
h264 base_ip_nodeblock      352 288  15 --profile baseline --no-deblock

# Main and High, CABAC, B pictures
h264 main_ipb_pyramid       640 360  30 --profile main --bframes 3 --b-pyramid normal --ref 4 --weightp 2
h264 main_slices            352 288  20 --profile main --bframes 2 --slices 4
h264 high_8x8_720p         1280 720  10 --profile high --8x8dct --bframes 3 --weightb --ref 3
h264 high_odd_crop          318 238  20 --profile high --bframes 2 --8x8dct
h264 high_nodeblock         352 288  15 --profile high --no-deblock --bframes 2

# From ffmpeg's libx264, straight into MP4
"${FF[@]}" -f lavfi -i testsrc2=size=480x272:rate=30 -frames:v 30 -pix_fmt yuv420p \
  -c:v libx264 -preset fast -threads 1 -fflags +bitexact -flags +bitexact h264/ffmpeg_x264.mp4
mp4_to_es h264/ffmpeg_x264.mp4 h264/ffmpeg_x264.264
ref_video h264/ffmpeg_x264.264
ref_probe h264/ffmpeg_x264.264
