# Clips whose tracks do not all start at 0, and clips for key-frame-only
# runs, into origins/.
#
# Late starts, each with the flash pictures and beeps below so that their
# places can be found again in a movie made from them, and with
#   <file>.framemd5   ffmpeg's MD5 of every picture in display order, with its
#                     time in ms
#   <file>.pcm        ffmpeg's decoding of the sound
#   <file>.json       ffprobe's facts of the streams (their start times)
# late_sound.mp4: the sound stream copied in 0.6 s late (an empty edit in
#   front of it, its media from its first sample, the encoder's priming too);
# late_video.mp4: the video stream copied in 0.5 s late (an empty edit in
#   front of its edit list), the sound from 0 to 3 s;
# xvid_bf2.avi: MPEG-4 with two B-VOPs between references, packed as libxvid
#   packs them, with 16-bit PCM sound: its first picture is shown at 120 ms.
#
# Key-frame clips of every container and codec the video file session
# decodes, with key pictures 480 ms apart (H.264, MPEG-2, MPEG-4, the H.265 clip
# whose key pictures come every half second of 30 pictures a second), or
# every picture a key picture (MJPEG, all-intra H.265), each with
#   <file>.keys       ffmpeg's times (ms) of the key pictures it shows, one a
#                     line: on the file's clock, for program and transport
#                     streams from their first picture
#   <file>.keys.yuv   ffmpeg's decoding (-idct xvid) of those pictures, raw I420
mkdir -p origins

BE=(-fflags +bitexact -flags +bitexact)

# Dark grey pictures, white at 1 s and 2 s of their own time; a dim 440 Hz
# tone with a loud 1 kHz beep of 0.2 s at the same times.
FLASH="color=c=0x404040:s=320x240:r=25,drawbox=c=white:t=fill:enable='between(t,0.99,1.01)+between(t,1.99,2.01)'"
BEEP="aevalsrc=exprs='0.1*sin(2*PI*440*t)+0.7*sin(2*PI*1000*t)*(between(t,1,1.2)+between(t,2,2.2))':s=48000"
X264=(-c:v libx264 -threads 1 -pix_fmt yuv420p -x264-params "keyint=25:min-keyint=25:scenecut=0:bframes=2")

"${FF[@]}" -f lavfi -i "$FLASH" -t 3 "${X264[@]}" "${BE[@]}" origins/video3.tmp.mp4
"${FF[@]}" -f lavfi -i "$FLASH" -t 2 "${X264[@]}" "${BE[@]}" origins/video2.tmp.mp4
"${FF[@]}" -f lavfi -i "$BEEP" -t 2 -c:a aac -b:a 96k -aac_pns 0 "${BE[@]}" origins/sound2.tmp.m4a
"${FF[@]}" -i origins/video3.tmp.mp4 -itsoffset 0.6 -i origins/sound2.tmp.m4a -map 0:v -map 1:a -c copy "${BE[@]}" \
  origins/late_sound.mp4
"${FF[@]}" -itsoffset 0.5 -i origins/video2.tmp.mp4 -f lavfi -i "$BEEP" -t 3 -map 0:v -map 1:a -c:v copy \
  -c:a aac -b:a 96k -aac_pns 0 "${BE[@]}" origins/late_video.mp4
"${FF[@]}" -f lavfi -i "$FLASH" -f lavfi -i "$BEEP" -t 3 -map 0:v -map 1:a -c:v libxvid -g 12 -bf 2 -q:v 4 \
  -threads 1 -c:a pcm_s16le "${BE[@]}" origins/xvid_bf2.avi
rm -f origins/*.tmp.*

for f in late_sound.mp4 late_video.mp4 xvid_bf2.avi; do
  "${FF[@]}" -i "origins/$f" -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -enc_time_base 1:1000 \
    -f framemd5 "origins/$f.framemd5"
  ref_audio "origins/$f"
  ref_probe "origins/$f"
done

# key_clip <file> <rate> <encoder and muxer options...>: 2.8 seconds of the
# test pattern (the last picture is no key picture, which the end of the
# stream would give without a time of its own).
key_clip() {
  local f=origins/$1 rate=$2 fmt=yuv420p origin=0
  shift 2
  case " $* " in *" mjpeg "*) fmt=yuvj420p ;; esac
  "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=$rate" -t 2.8 -pix_fmt "$fmt" -threads 1 "$@" "${BE[@]}" "$f"
  case $f in *.mpg | *.ts) origin=$(ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 "$f") ;; esac
  ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,best_effort_timestamp_time -of csv=p=0 "$f" \
    | awk -F, -v origin="$origin" '$1 == 1 && $2 ~ /^[0-9.]+$/ { printf "%d\n", ($2 - origin) * 1000 + 0.5 }' > "$f.keys"
  "${FF[@]}" -cpuflags 0 -idct xvid -threads 1 -i "$f" -map 0:v:0 -vf "select=eq(key\,1)" -fps_mode passthrough \
    -f rawvideo -pix_fmt "$fmt" "$f.keys.yuv"
}

key_clip h264.mp4 25 -c:v libx264 -x264-params "keyint=12:min-keyint=12:scenecut=0:bframes=2"
MPEG2=(-c:v mpeg2video -g 12 -bf 2 -q:v 5)
key_clip mpeg2.mpg 25 "${MPEG2[@]}" -f mpeg
key_clip mpeg2.ts 25 "${MPEG2[@]}" -f mpegts
key_clip mpeg2.mp4 25 "${MPEG2[@]}"
key_clip mpeg4_bf2.mp4 25 -c:v mpeg4 -g 12 -bf 2 -q:v 4
key_clip mpeg4_bf2.avi 25 -c:v mpeg4 -g 12 -bf 2 -q:v 4
key_clip mpeg4_qpel.avi 25 -c:v mpeg4 -g 12 -bf 2 -q:v 4 -flags +qpel
key_clip xvid_keys.avi 25 -c:v libxvid -g 12 -bf 2 -q:v 4
key_clip mjpeg.avi 25 -c:v mjpeg -q:v 4
key_clip hevc_intra.mp4 25 -c:v libx265 -x265-params "log-level=error:keyint=1:pools=1:frame-threads=1" -tag:v hvc1
key_clip hevc_half_second.mp4 30 -c:v libx265 -tag:v hvc1 \
  -x265-params "log-level=error:keyint=15:min-keyint=15:scenecut=0:bframes=3:pools=1:frame-threads=1"
