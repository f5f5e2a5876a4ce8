# Files of every container the media probe reads: MP4 variants, MPEG-2
# program and transport streams, AVI, ASF, MP3 variants and JPEG pictures,
# each with ffprobe's facts (<file>.json) and packet list (<file>.packets.json).
mkdir -p containers
cd containers

BE=(-fflags +bitexact -flags +bitexact)
PIC=(-f lavfi -i testsrc2=size=320x240:rate=25)
TONE=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3")
X264=(-c:v libx264 -preset veryfast -threads 1 -pix_fmt yuv420p)

# ffprobe's packets: stream, flags (K for key frames), size and time.
ref_packets() {
  ffprobe -v error -show_entries packet=stream_index,flags,size,pts_time -of json "$1" > "$1.packets.json"
}

# MP4: the sound track first, then the video track.
"${FF[@]}" "${TONE[@]}" "${PIC[@]}" -map 0:a -map 1:v -frames:v 50 -t 2 "${X264[@]}" -g 25 \
  -c:a aac -b:a 64k "${BE[@]}" mp4_audio_first.mp4
# MP4 with two video tracks of different sizes and lengths.
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i testsrc2=size=176x144:rate=25:duration=1.2 \
  -map 0:v -map 1:v "${X264[@]}" -g 10 "${BE[@]}" mp4_two_video.mp4
# MP4 whose text track comes before the video track, with a timecode track behind it.
printf '1\n00:00:00,000 --> 00:00:01,000\nHello\n' > caption.srt
"${FF[@]}" -i caption.srt "${PIC[@]}" -map 0 -map 1:v -frames:v 40 "${X264[@]}" -g 20 -c:s mov_text \
  -timecode 01:00:00:00 -write_tmcd 1 "${BE[@]}" mp4_text_timecode.mp4
rm caption.srt
# A media timescale so fine that the media header needs its 64-bit form.
"${FF[@]}" "${PIC[@]}" -frames:v 75 "${X264[@]}" -g 25 -video_track_timescale 1073741824 "${BE[@]}" \
  mp4_mdhd_v1.mp4
# Every picture a key frame: no sync-sample table.
"${FF[@]}" "${PIC[@]}" -frames:v 20 "${X264[@]}" -g 1 "${BE[@]}" mp4_intra_h264.mp4
"${FF[@]}" "${PIC[@]}" -frames:v 20 -c:v mjpeg -pix_fmt yuvj420p "${BE[@]}" mp4_mjpeg.mp4
"${FF[@]}" "${PIC[@]}" -frames:v 30 -c:v mpeg4 -g 10 "${BE[@]}" mp4_mpeg4.mp4
# NTSC frame rates.
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=24000/1001 -frames:v 48 "${X264[@]}" -g 24 "${BE[@]}" \
  mp4_23976.mp4
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi \
  -i "sine=frequency=440:sample_rate=48000:duration=2" -frames:v 60 "${X264[@]}" -g 30 -c:a aac -b:a 64k \
  -shortest "${BE[@]}" mp4_2997.mp4

# A small movie with its moov box before the media data, and sound alone.
"${FF[@]}" -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "sine=frequency=440:sample_rate=32000:duration=1" \
  -frames:v 10 "${X264[@]}" -g 5 -c:a aac -b:a 32k -shortest -movflags +faststart "${BE[@]}" mp4_faststart.mp4
"${FF[@]}" "${TONE[@]}" -c:a aac -b:a 64k "${BE[@]}" mp4_sound_only.mp4

# MPEG-2 transport streams.
"${FF[@]}" "${PIC[@]}" "${TONE[@]}" -frames:v 50 "${X264[@]}" -g 25 -c:a aac -b:a 64k "${BE[@]}" \
  -f mpegts ts_h264_aac.ts
"${FF[@]}" "${PIC[@]}" "${TONE[@]}" -frames:v 50 -c:v mpeg2video -g 12 -c:a mp2 -b:a 128k "${BE[@]}" \
  -f mpegts ts_mpeg2_mp2.ts

# MPEG-2 program streams. The own devices' streams carry a program stream map
# after their first pack; this writer has none, so a pack with a map (stream
# 0xE0 of the given type, 0xC0 MPEG audio) is put in front.
#   ps_with_map <video stream type, two hex digits> <CRC, eight hex digits> <in> <out>
ps_with_map() {
  local crc=$2
  {
    printf '\x00\x00\x01\xba\x44\x00\x04\x00\x04\x01\x01\x89\xc3\xf8'
    printf '\x00\x00\x01\xbc\x00\x12\xe0\xff\x00\x00\x00\x08'
    printf "\\x$1\\xe0\\x00\\x00\\x03\\xc0\\x00\\x00"
    printf "\\x${crc:0:2}\\x${crc:2:2}\\x${crc:4:2}\\x${crc:6:2}"
    cat "$3"
  } > "$4"
}
"${FF[@]}" "${PIC[@]}" "${TONE[@]}" -frames:v 50 "${X264[@]}" -g 25 -c:a mp2 -b:a 128k "${BE[@]}" \
  -f vob ps.tmp.mpg
ps_with_map 1b cf5a1307 ps.tmp.mpg ps_h264_mp2.mpg
"${FF[@]}" "${PIC[@]}" "${TONE[@]}" -frames:v 50 -c:v mpeg2video -g 12 -c:a mp2 -b:a 128k "${BE[@]}" \
  -f vob ps.tmp.mpg
ps_with_map 02 edafb538 ps.tmp.mpg ps_mpeg2_mp2.mpg
rm ps.tmp.mpg

# AVI with H.264 and 16-bit PCM.
"${FF[@]}" "${PIC[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 2 -frames:v 50 \
  "${X264[@]}" -g 25 -c:a pcm_s16le "${BE[@]}" avi_h264_pcm.avi

# ASF: Windows Media Video 7 with MPEG audio, and Windows Media Video 8 with
# Windows Media Audio.
"${FF[@]}" "${PIC[@]}" "${TONE[@]}" -frames:v 25 -c:v wmv1 -c:a libmp3lame -b:a 64k "${BE[@]}" asf_wmv1_mp3.wmv
"${FF[@]}" "${PIC[@]}" "${TONE[@]}" -frames:v 25 -c:v wmv2 -c:a wmav2 -b:a 64k "${BE[@]}" asf_wmv2_wma.wmv

# MPEG audio files.
"${FF[@]}" "${TONE[@]}" -ac 2 -c:a libmp3lame -b:a 128k -id3v2_version 3 -metadata title=Tone "${BE[@]}" \
  mp3_id3.mp3
"${FF[@]}" "${TONE[@]}" -c:a libmp3lame -b:a 96k -id3v2_version 0 "${BE[@]}" mp3_no_id3.mp3
"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=3" -c:a mp2 -b:a 192k "${BE[@]}" \
  mp3_layer2.mp2
"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=3" -c:a libmp3lame -b:a 32k \
  "${BE[@]}" mp3_mpeg2_22k.mp3

# JPEG pictures from cjpeg.
"${FF[@]}" -f lavfi -i testsrc2=size=640x480 -frames:v 1 -pix_fmt rgb24 -f image2 -c:v ppm picture.ppm
cjpeg -quality 90 -outfile jpeg_baseline.jpg picture.ppm
cjpeg -quality 90 -progressive -outfile jpeg_progressive.jpg picture.ppm
rm picture.ppm

for f in *.mp4 *.ts *.mpg *.avi *.wmv *.mp3 *.mp2 *.jpg; do
  ref_probe "$f"
  ref_packets "$f"
done
