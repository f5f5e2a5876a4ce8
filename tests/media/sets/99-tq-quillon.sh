# The source of Tansoq's per-frame transcoding route: H.264 without B
# pictures (each access unit stands for itself, in display order) in
# ffmpeg's transport stream, 320x240 at 25 pictures a second, 1 s, no sound,
# with ffmpeg's decoding beside it. Into tqquillon/:
#   ip.ts, ip.ts.framemd5
mkdir -p tqquillon
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libx264 -threads 1 -pix_fmt yuv420p \
  -x264-params "keyint=10:min-keyint=10:scenecut=0:bframes=0" -fflags +bitexact -flags +bitexact \
  -f mpegts tqquillon/ip.ts
ref_video tqquillon/ip.ts
