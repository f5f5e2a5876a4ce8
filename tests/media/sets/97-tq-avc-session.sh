# Sources of the transcoding sessions whose H.264 goes through Tansoq's own
# decoder: H.264 coded with CAVLC, B pictures in display order behind their
# references, with sound, in tqavcs/:
#   cavlc_aac.ts    transport stream, H.264 and AAC (48 kHz stereo)
#   cavlc_aac.mp4   MP4, H.264 and AAC
# 320x240 at 25 pictures a second, 2 s (50 pictures, a key picture every 12).
mkdir -p tqavcs
BE=(-fflags +bitexact -flags +bitexact)
PICTURES=(-f lavfi -i testsrc2=size=320x240:rate=25:duration=2)
SINE=(-f lavfi -i "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t+1):s=48000:d=2")
H264=(-c:v libx264 -threads 1 -pix_fmt yuv420p
      -x264-params "cabac=0:keyint=12:min-keyint=12:scenecut=0:bframes=3:b-pyramid=normal:b-adapt=0:ref=3")
"${FF[@]}" "${PICTURES[@]}" "${SINE[@]}" -map 0:v -map 1:a "${H264[@]}" -c:a aac -b:a 64k -aac_pns 0 \
  "${BE[@]}" -f mpegts tqavcs/cavlc_aac.ts
"${FF[@]}" "${PICTURES[@]}" "${SINE[@]}" -map 0:v -map 1:a "${H264[@]}" -c:a aac -b:a 64k -aac_pns 0 \
  "${BE[@]}" -f mp4 tqavcs/cavlc_aac.mp4
