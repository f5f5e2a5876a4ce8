# MP4 and MOV clips of the kinds cameras and editors write, for the video file
# session's sound ends, edit lists and camera codecs, each with:
#   <file>.framemd5   ffmpeg's MD5 of every picture in display order, with its time
#   <file>.pcm        ffmpeg's decoding of the sound (after the edit list)
#   <file>.json       ffprobe's facts of the streams
#   <file>.yuv        MJPEG clips: ffmpeg's decoding of every picture, raw yuvj420p
#                     (4:2:2 chroma averaged down, as the decoder does)
mkdir -p edits

BE=(-fflags +bitexact -flags +bitexact)

# tone <rate> <channels> <seconds>: a lavfi sound source.
tone() {
  local e="0.4*sin(2*PI*440*t)+0.1*sin(2*PI*2750*t)"
  [ "$2" = 2 ] && e="$e|0.3*sin(2*PI*660*t+1)"
  echo "aevalsrc=$e:s=$1:d=$3"
}
# pattern <width> <height> <rate> <seconds>: a lavfi picture source.
pattern() { echo "testsrc2=size=$1x$2:rate=$3:duration=$4"; }

X264=(-c:v libx264 -threads 1 -pix_fmt yuv420p)
AAC=(-c:a aac -aac_pns 0)

# AAC at 8, 44.1, 48 and 96 kHz, mono and stereo; the sound lasts longer than
# the pictures, so that its last frames come after the last video sample.
aac_tail() {  # aac_tail <name> <rate> <channels> <sound seconds>
  "${FF[@]}" -f lavfi -i "$(pattern 160 120 25 1.6)" -f lavfi -i "$(tone "$2" "$3" "$4")" "${X264[@]}" \
    -x264-params "keyint=20:min-keyint=20:scenecut=0:bframes=2" "${AAC[@]}" -b:a 32k "${BE[@]}" "edits/$1.mp4"
}
aac_tail tail_8000_mono 8000 1 1.9
aac_tail tail_44100_stereo 44100 2 1.75
aac_tail tail_48000_mono 48000 1 1.6
aac_tail tail_96000_stereo 96000 2 1.7

# Clips cut by stream copy: the edit list starts after a key frame, so the
# pictures in front of it are references only, and inside a sound frame.
"${FF[@]}" -f lavfi -i "$(pattern 320 240 30 5)" -f lavfi -i "$(tone 48000 2 5)" "${X264[@]}" \
  -x264-params "keyint=60:min-keyint=60:scenecut=0:bframes=2" "${AAC[@]}" -b:a 64k "${BE[@]}" edits/whole_48000.tmp.mp4
"${FF[@]}" -ss 1.3 -t 3 -i edits/whole_48000.tmp.mp4 -c copy "${BE[@]}" edits/cut_48000.mp4
"${FF[@]}" -f lavfi -i "$(pattern 176 144 25 4)" -f lavfi -i "$(tone 44100 1 4)" "${X264[@]}" \
  -x264-params "keyint=50:min-keyint=50:scenecut=0:bframes=3:b-pyramid=normal" "${AAC[@]}" -b:a 48k "${BE[@]}" \
  edits/whole_44100.tmp.mp4
"${FF[@]}" -ss 0.9 -t 2 -i edits/whole_44100.tmp.mp4 -c copy "${BE[@]}" edits/cut_44100.mp4
rm -f edits/*.tmp.mp4

# Camera codecs: H.264 with MPEG audio; MJPEG pictures in MOV (with MPEG
# audio) and in MP4. QuickTime files as ffmpeg writes them: AAC sound whose
# decoder configuration lies in the sound entry's 'wave' box (with H.264 and
# with MJPEG), and 16-bit PCM sound ('sowt'), which the session does not
# deliver, with 4:2:2 MJPEG.
"${FF[@]}" -f lavfi -i "$(pattern 176 144 25 0.6)" -f lavfi -i "$(tone 44100 2 0.6)" "${X264[@]}" \
  -x264-params "keyint=10:min-keyint=10:scenecut=0:bframes=2" -c:a libmp3lame -b:a 96k "${BE[@]}" edits/h264_mp3.mp4
"${FF[@]}" -f lavfi -i "$(pattern 176 144 15 0.6)" -f lavfi -i "$(tone 32000 1 0.6)" -c:v mjpeg -pix_fmt yuvj420p \
  -q:v 4 -c:a libmp3lame -b:a 48k "${BE[@]}" edits/mjpeg_mp3.mov
"${FF[@]}" -f lavfi -i "$(pattern 160 120 15 0.5)" -c:v mjpeg -pix_fmt yuvj420p -q:v 4 "${BE[@]}" edits/mjpeg.mp4
"${FF[@]}" -f lavfi -i "$(pattern 176 144 25 0.8)" -f lavfi -i "$(tone 44100 1 0.8)" "${X264[@]}" \
  -x264-params "keyint=10:min-keyint=10:scenecut=0:bframes=2" "${AAC[@]}" -b:a 48k "${BE[@]}" edits/h264_aac.mov
"${FF[@]}" -f lavfi -i "$(pattern 176 144 25 0.8)" -f lavfi -i "$(tone 48000 2 0.8)" -c:v mjpeg -pix_fmt yuvj420p \
  -q:v 4 "${AAC[@]}" -b:a 64k "${BE[@]}" edits/mjpeg_aac.mov
"${FF[@]}" -f lavfi -i "$(pattern 176 144 25 0.8)" -f lavfi -i "$(tone 44100 1 0.8)" -c:v mjpeg -pix_fmt yuvj422p \
  -q:v 4 -c:a pcm_s16le "${BE[@]}" edits/mjpeg422_pcm.mov

cd edits
for f in *.mp4 *.mov; do
  ref_video "$f"
  ref_probe "$f"
  # 4:2:2 chroma comes to 4:2:0 as the decoder brings it: two rows averaged.
  case $f in mjpeg*) "${FF[@]}" -i "$f" -map 0:v:0 -sws_flags area -f rawvideo -pix_fmt yuvj420p "$f.yuv" ;; esac
  if grep -q '"codec_type": "audio"' "$f.json"; then
    ref_audio "$f"
  fi
done
cd ..
