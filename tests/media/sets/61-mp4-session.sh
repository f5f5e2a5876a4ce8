# MP4 clips shaped like a camera's (H.264 with AAC sound, key frames every N
# pictures, B pictures, sound track first, moov in front or behind), each with:
#   <file>.framemd5   ffmpeg's MD5 of every picture in display order
#   <file>.pcm        ffmpeg's decoding of the sound
#   <file>.json       ffprobe's facts of the streams
#   <file>.packets    ffprobe's packets: "stream,pts,dts,duration,size,flags"
#   <file>.keys       ffprobe's key pictures (-skip_frame nokey): one pts per line
#   <file>.264, <file>.264.sizes  the video as -bsf:v h264_mp4toannexb writes it, and
#                     the size of each of its access units
#   <file>.adts       the sound as -f adts writes it
mkdir -p session

BE=(-fflags +bitexact -flags +bitexact)

# clip <name> <width> <height> <rate> <seconds> <x264 options> [sound input and options...]
# The picture source is the test pattern; sound, when given, is a tone of the
# clip's length encoded by ffmpeg's AAC encoder (without noise substitution, so
# that its decodings compare sample by sample).
clip() {
  local name=$1 w=$2 h=$3 rate=$4 seconds=$5 vopts=$6
  shift 6
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=$rate:duration=$seconds" "$@" \
    -c:v libx264 -threads 1 -pix_fmt yuv420p -x264-params "$vopts" "${BE[@]}" "session/$name.mp4"
}

# sound <rate> <channels> <seconds>: the tone's input options into SND.
sound() {
  local e="0.4*sin(2*PI*440*t)+0.1*sin(2*PI*2750*t)"
  [ "$2" = 2 ] && e="$e|0.3*sin(2*PI*660*t+1)"
  SND=(-f lavfi -i "aevalsrc=$e:s=$1:d=$3")
}

# Key frames every 12 pictures (480 ms), two B pictures, 48 kHz stereo.
sound 48000 2 2
clip ipb_key12 320 240 25 2 "keyint=12:min-keyint=12:scenecut=0:bframes=2" \
  "${SND[@]}" -c:a aac -b:a 64k -aac_pns 0
# Key frames every second, three B pictures as a pyramid, 44.1 kHz mono.
sound 44100 1 3
clip pyramid_key25 320 240 25 3 "keyint=25:min-keyint=25:scenecut=0:bframes=3:b-pyramid=normal" \
  "${SND[@]}" -c:a aac -b:a 48k -aac_pns 0
# The sound track comes first in the movie and its data first in the file.
sound 32000 2 1.5
"${FF[@]}" "${SND[@]}" -f lavfi -i testsrc2=size=240x176:rate=30:duration=1.5 -map 0:a -map 1:v \
  -c:v libx264 -threads 1 -pix_fmt yuv420p -x264-params "keyint=15:min-keyint=15:scenecut=0:bframes=2" \
  -c:a aac -b:a 48k -aac_pns 0 "${BE[@]}" session/audio_first.mp4
# moov in front of the media data; a height that the stream crops (180 of 192 rows).
sound 48000 2 1.2
clip faststart_crop 320 180 25 1.2 "keyint=10:min-keyint=10:scenecut=0:bframes=2" \
  "${SND[@]}" -c:a aac -b:a 64k -aac_pns 0 -movflags +faststart
# 60 and 120 pictures per second: the driver decodes them with 2 and 4 threads.
sound 48000 1 0.7
clip p_60fps 176 144 60 0.7 "keyint=30:min-keyint=30:scenecut=0:bframes=0" \
  "${SND[@]}" -c:a aac -b:a 32k -aac_pns 0
clip ipb_120fps 160 120 120 0.4 "keyint=24:min-keyint=24:scenecut=0:bframes=2"
# Every picture a key picture, variable-length-code mode without the deblocking
# filter, at 25, 60 and 120 pictures per second (1, 2 and 4 decoding threads).
sound 48000 2 0.6
clip intra_25fps 320 240 25 0.6 "keyint=1:bframes=0:cabac=0:8x8dct=0:no-deblock=1" "${SND[@]}" -c:a aac -b:a 64k -aac_pns 0
sound 48000 1 0.4
clip intra_60fps 176 144 60 0.4 "keyint=1:bframes=0:cabac=0:8x8dct=0:no-deblock=1" "${SND[@]}" -c:a aac -b:a 32k -aac_pns 0
clip intra_120fps 160 120 120 0.25 "keyint=1:bframes=0:cabac=0:8x8dct=0:no-deblock=1"
# P and B pictures (a pyramid of three) in variable-length-code mode without the
# deblocking filter, key pictures every 12.
sound 44100 2 1.6
clip cavlc_pyramid 320 240 25 1.6 "keyint=12:min-keyint=12:scenecut=0:bframes=3:b-pyramid=normal:cabac=0:no-deblock=1" \
  "${SND[@]}" -c:a aac -b:a 64k -aac_pns 0
# A size the stream crops on the right and at the bottom (200 x 150 of 208 x 160).
clip intra_odd 200 150 25 0.2 "keyint=1:bframes=0:cabac=0:8x8dct=0:no-deblock=1"

cd session
for f in *.mp4; do
  ref_video "$f"
  ref_probe "$f"
  ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size,flags -of csv=p=0 "$f" \
    | awk -F, 'NF >= 6 { print $1 "," $2 "," $3 "," $4 "," $5 "," $6 }' > "$f.packets"
  ffprobe -v error -skip_frame nokey -select_streams v:0 -show_entries frame=pts -of csv=p=0 "$f" \
    | awk -F, '$1 ~ /^-?[0-9]+$/ { print $1 }' > "$f.keys"
  # One run writes both outputs of the video, one the decoding and the copy of the sound.
  "${FF[@]}" -i "$f" -map 0:v:0 -c copy -bsf:v h264_mp4toannexb -f h264 "$f.264" \
    -map 0:v:0 -c copy -bsf:v h264_mp4toannexb -f framecrc - \
    | awk -F, '!/^#/ { gsub(/ /, "", $5); print $5 }' > "$f.264.sizes"
  if grep -q '"codec_type": "audio"' "$f.json"; then
    "${FF[@]}" -i "$f" -map 0:a:0 -f s16le -acodec pcm_s16le "$f.pcm" -map 0:a:0 -c copy -f adts "$f.adts"
  fi
done
cd ..
