# Sources whose tracks do not start together, for the targets that keep where
# each track starts against the other. 320x240 H.264 with B pictures at 25
# pictures a second, AAC beeps (440 Hz, 48 kHz, mono). Into tqtiming/:
#   late_sound.mp4  3 s of pictures from 0 s; 2 s of sound behind an empty
#                   edit, from 0.578 s (ffmpeg's -itsoffset 0.6 less the
#                   encoder's priming)
#   late_video.mp4  2 s of pictures behind an empty edit of 0.5 s; 3 s of
#                   sound from 0 s
#   no_edit.mp4     2 s of pictures and of sound without edit lists: the
#                   first picture at 80 ms (its B pictures' delay), the
#                   sound from 0 s with its priming
#   empty_edit80.mp4  no_edit.mp4 with edit lists: the first picture at 80 ms
#                   behind an empty edit of 80 ms
#   cut.mp4         a stream copy from 1.3 s of 4 s with a key frame every
#                   25 pictures and three B pictures: both edit lists start
#                   inside the stored media (67 pictures shown, 0.3 s of
#                   pictures and the sound before the start stored)
#   late_sound.ts   late_sound.mp4 in ffmpeg's transport stream (pictures
#                   from 1.48 s, sound from 2.058 s)
#   late_sound.mpg  the same in ffmpeg's program stream, the sound as MPEG
#                   audio layer II (its program streams take no AAC)
#   late_sound_m2v.ts, late_sound_m2v.mpg  the same with the pictures as
#                   MPEG-2 video (two B pictures)
mkdir -p tqtiming
BE=(-fflags +bitexact -flags +bitexact)
X264=(-c:v libx264 -threads 1 -pix_fmt yuv420p)
AAC=(-c:a aac -b:a 64k -aac_pns 0)
pictures() { echo "testsrc2=size=320x240:rate=25:duration=$1"; }
beeps() { echo "sine=frequency=440:beep_factor=4:sample_rate=48000:duration=$1"; }

GOP25=(-x264-params "keyint=25:min-keyint=25:scenecut=0:bframes=2")
"${FF[@]}" -f lavfi -i "$(pictures 3)" "${X264[@]}" "${GOP25[@]}" "${BE[@]}" tqtiming/pictures3.tmp.mp4
"${FF[@]}" -f lavfi -i "$(pictures 2)" "${X264[@]}" "${GOP25[@]}" "${BE[@]}" tqtiming/pictures2.tmp.mp4
"${FF[@]}" -f lavfi -i "$(beeps 2)" "${AAC[@]}" "${BE[@]}" tqtiming/sound2.tmp.m4a

"${FF[@]}" -i tqtiming/pictures3.tmp.mp4 -itsoffset 0.6 -i tqtiming/sound2.tmp.m4a -map 0:v -map 1:a -c copy \
  "${BE[@]}" tqtiming/late_sound.mp4
"${FF[@]}" -itsoffset 0.5 -i tqtiming/pictures2.tmp.mp4 -f lavfi -i "$(beeps 3)" -map 0:v -map 1:a -c:v copy \
  "${AAC[@]}" "${BE[@]}" tqtiming/late_video.mp4
"${FF[@]}" -i tqtiming/pictures2.tmp.mp4 -i tqtiming/sound2.tmp.m4a -map 0:v -map 1:a -c copy -use_editlist 0 \
  "${BE[@]}" tqtiming/no_edit.mp4
"${FF[@]}" -i tqtiming/no_edit.mp4 -c copy "${BE[@]}" tqtiming/empty_edit80.mp4

"${FF[@]}" -f lavfi -i "$(pictures 4)" -f lavfi -i "$(beeps 4)" "${X264[@]}" \
  -x264-params "keyint=25:min-keyint=25:scenecut=0:bframes=3" "${AAC[@]}" "${BE[@]}" tqtiming/whole4.tmp.mp4
"${FF[@]}" -ss 1.3 -i tqtiming/whole4.tmp.mp4 -c copy "${BE[@]}" tqtiming/cut.mp4

"${FF[@]}" -i tqtiming/late_sound.mp4 -c copy "${BE[@]}" -f mpegts tqtiming/late_sound.ts
"${FF[@]}" -i tqtiming/late_sound.mp4 -c:v copy -bsf:v h264_mp4toannexb -c:a mp2 -b:a 128k -muxrate 20000000 \
  "${BE[@]}" -f vob tqtiming/late_sound.mpg
MPEG2=(-c:v mpeg2video -threads 1 -g 12 -bf 2 -q:v 3)
"${FF[@]}" -i tqtiming/late_sound.mp4 "${MPEG2[@]}" -c:a copy "${BE[@]}" -f mpegts tqtiming/late_sound_m2v.ts
"${FF[@]}" -i tqtiming/late_sound.mp4 "${MPEG2[@]}" -c:a mp2 -b:a 128k "${BE[@]}" -f vob tqtiming/late_sound_m2v.mpg
rm -f tqtiming/*.tmp.*
