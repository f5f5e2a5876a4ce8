# Program and transport streams for Tansoq's MPEG-2 system muxers and splitter,
# in tqpsts/:
#   clip.264, clip.264.sizes  H.264 without B pictures (key pictures every 25)
#                   as an Annex B stream, and the size of each access unit
#   clip.adts       AAC (48 kHz stereo) of the same length as ADTS frames
#   ff_*.ts, ff_*.mpg  the same kind of pictures and sound in ffmpeg's
#                   transport and program streams (H.264 with B pictures,
#                   MPEG-2 video; AAC or MPEG audio layer II), each with
#   <file>.vpackets  ffmpeg's demultiplexing with stream copy: "<pts>,<size>,
#                   <md5>" of every video packet (90 kHz, as the file has it)
#   <file>.es       the video as ffmpeg's stream copy gives it out
#   sine.adts, sine.mp2  the sound these streams carry (AAC, MPEG audio)
mkdir -p tqpsts
BE=(-fflags +bitexact -flags +bitexact)
SINE=(-f lavfi -i "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t+1):s=48000:d=3")

"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 "${SINE[@]}" \
  -map 0:v -c:v libx264 -threads 1 -pix_fmt yuv420p -x264-params "keyint=25:min-keyint=25:scenecut=0:bframes=0" \
  "${BE[@]}" -f h264 tqpsts/clip.264 \
  -map 1:a -c:a aac -b:a 64k -aac_pns 0 "${BE[@]}" -f adts tqpsts/clip.adts
ffprobe -v error -show_entries packet=size -of csv=p=0 -f h264 tqpsts/clip.264 > tqpsts/clip.264.sizes

# The sound of the streams below, encoded once: the reference of their sound.
"${FF[@]}" "${SINE[@]}" -t 2 -c:a aac -b:a 64k -aac_pns 0 "${BE[@]}" -f adts tqpsts/sine.adts
"${FF[@]}" "${SINE[@]}" -t 2 -c:a mp2 -b:a 128k "${BE[@]}" -f mp2 tqpsts/sine.mp2

# stream <file> <sound file> <muxer options> -- <video options...>
stream() {
  local f=tqpsts/$1 sound=tqpsts/$2
  shift 2
  local mux=()
  while [ "$1" != "--" ]; do mux+=("$1"); shift; done
  shift
  "${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -i "$sound" -map 0:v -map 1:a \
    -pix_fmt yuv420p -threads 1 "$@" -c:a copy "${BE[@]}" "${mux[@]}" "$f"
  "${FF[@]}" -copyts -i "$f" -map 0:v -c copy -f framemd5 - | awk -F', *' '$1 == "0" { print $3 "," $5 "," $6 }' \
    > "$f.vpackets"
  "${FF[@]}" -i "$f" -map 0:v -c copy -f data "$f.es"
}
H264=(-c:v libx264 -x264-params "keyint=12:min-keyint=12:scenecut=0:bframes=2")
MPEG2=(-c:v mpeg2video -g 12 -bf 2)
stream ff_h264_aac.ts sine.adts -f mpegts -- "${H264[@]}"
stream ff_mpeg2_mp2.ts sine.mp2 -f mpegts -- "${MPEG2[@]}"
# ffmpeg's program streams take no AAC: H.264 goes with MPEG audio there.
stream ff_h264_mp2.mpg sine.mp2 -f vob -- "${H264[@]}"
stream ff_mpeg2_mp2.mpg sine.mp2 -f vob -- "${MPEG2[@]}"
