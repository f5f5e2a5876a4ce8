# Sources of the transcoding routes a client of Tansoq runs, and streams that
# its splitters once took badly. Into tqroutes/:
#   src.mp4      H.264 with B pictures (two between references) and AAC, mono
#                48 kHz, 320x240 at 25 pictures a second, 3 s (75 pictures)
#   src.ts       the same pictures and sound in ffmpeg's transport stream
#   src.mpg      the same pictures in ffmpeg's program stream, with MPEG audio
#                layer II (its program streams take no AAC)
#   *.framemd5, *.pcm  ffmpeg's decoding of each (ref_video, ref_audio)
#   long.ts      60 s of the same kind at a high rate (about 10 MB, far more
#                than a reader holds ahead), for a source cut while it is read
#   tiny_rate.mpg  a program stream of H.264 whose timing fields give a frame
#                rate of one picture in 8e9 seconds (num_units_in_tick 2e9,
#                time_scale 1): a rate that becomes no picture interval
mkdir -p tqroutes
BE=(-fflags +bitexact -flags +bitexact)
PICTURES=(-f lavfi -i testsrc2=size=320x240:rate=25:duration=3)
SOUND=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=3")
H264=(-c:v libx264 -threads 1 -pix_fmt yuv420p -x264-params "keyint=25:min-keyint=25:scenecut=0:bframes=2")

"${FF[@]}" "${PICTURES[@]}" "${SOUND[@]}" "${H264[@]}" -c:a aac -b:a 64k -aac_pns 0 -ac 1 "${BE[@]}" \
  tqroutes/src.mp4
"${FF[@]}" -i tqroutes/src.mp4 -c copy "${BE[@]}" -f mpegts tqroutes/src.ts
"${FF[@]}" "${PICTURES[@]}" "${SOUND[@]}" "${H264[@]}" -c:a mp2 -b:a 128k -ac 1 "${BE[@]}" -f vob tqroutes/src.mpg
for f in src.mp4 src.ts src.mpg; do
  ref_video "tqroutes/$f"
  ref_audio "tqroutes/$f"
done

"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=60 \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
  -c:v libx264 -threads 1 -pix_fmt yuv420p -qp 6 -g 25 -bf 2 -c:a aac -b:a 64k -ac 1 "${BE[@]}" \
  -f mpegts tqroutes/long.ts

"${FF[@]}" -f lavfi -i testsrc2=size=64x64:rate=25:duration=0.4 -c:v libx264 -threads 1 -pix_fmt yuv420p \
  -bsf:v h264_metadata=tick_rate=1/2000000000 "${BE[@]}" -f vob tqroutes/tiny_rate.mpg
