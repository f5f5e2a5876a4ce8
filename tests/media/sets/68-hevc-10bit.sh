# H.265 of 10 bits per sample, streams that the video file session's decoders
# do not take, and clips whose pictures leave in another order than their
# units come, for the session's pictures, its open check and the picture
# types it reports. In hevc10/:
#   main10.mp4          x265 main10 4:2:0 with its default B pictures, 320x240,
#                       AAC sound
#   crop10.mp4          the same without sound, 200x150 (the stream crops 152
#                       coded rows)
#   <file>.yuv10        ffmpeg's decoding, raw yuv420p10le
#   <file>.yuv          ffmpeg's decoding converted to yuv420p (8 bits)
#   <file>.types        ffprobe's pict_type of every picture in display order,
#                       one letter a line (main10.mp4 and the clips in types/)
#   types/              MPEG-2 in a program stream, MPEG-4 Part 2 in MP4 and
#                       AVI, with B pictures
#   refused/            streams whose video the session must refuse at open,
#                       listed in refused/index.txt: H.265 4:0:0, 4:2:2 and
#                       4:4:4, MPEG-4 Part 2 with data partitioning, MPEG-4
#                       Part 2 with global motion (xvid), 4:2:2 MPEG-2, an
#                       MPEG-2 program stream whose sequence header claims
#                       4095x4095, H.264 of 10 bits, 4:4:4 and lossless
#                       (x264's High 10 and High 4:4:4 Predictive), MPEG-1
#                       video with MPEG audio in a program stream;
#                       refused/fragmented.mp4 (not in the index): H.264 in
#                       movie fragments, which no reader here takes
mkdir -p hevc10/types hevc10/refused
: > hevc10/refused/index.txt

BE=(-fflags +bitexact -flags +bitexact)
X265=(-x265-params "log-level=error:pools=1:frame-threads=1:lookahead-slices=0")

types() {
  ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 "$1" \
    | awk -F, '$1 ~ /^[IPB]$/ { print $1 }' > "$1.types"
}

# 10 bits with sound; a second of 25 pictures plus five.
"${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1.2" \
  -frames:v 30 -map 0:v -map 1:a -pix_fmt yuv420p10le -c:v libx265 "${X265[@]}" \
  -c:a aac -b:a 64k -aac_pns 0 "${BE[@]}" hevc10/main10.mp4
"${FF[@]}" -f lavfi -i "testsrc2=size=200x150:rate=25" -frames:v 20 -pix_fmt yuv420p10le -c:v libx265 "${X265[@]}" \
  "${BE[@]}" hevc10/crop10.mp4
for f in hevc10/main10.mp4 hevc10/crop10.mp4; do
  "${FF[@]}" -i "$f" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p10le "$f.yuv10"
  "${FF[@]}" -i "$f" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$f.yuv"
done
types hevc10/main10.mp4

# Picture types in display order.
"${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 36 -c:v mpeg2video -g 12 -bf 2 -qscale:v 5 \
  "${BE[@]}" -f mpeg hevc10/types/ps_ipb.mpg
for f in m4v_ipb.mp4 m4v_ipb.avi; do
  "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 30 -c:v mpeg4 -g 12 -bf 2 -q:v 4 \
    "${BE[@]}" "hevc10/types/$f"
done
for f in hevc10/types/*.mpg hevc10/types/*.mp4 hevc10/types/*.avi; do types "$f"; done

# refused <file> <ffmpeg output options...>: ten pictures of the test pattern.
refused() {
  local f=$1
  shift
  "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 10 "$@" "${BE[@]}" "hevc10/refused/$f"
  echo "$f" >> hevc10/refused/index.txt
}
refused hevc_400.mp4 -pix_fmt gray -c:v libx265 "${X265[@]}"
refused hevc_422.mp4 -pix_fmt yuv422p -c:v libx265 "${X265[@]}"
refused hevc_444.mp4 -pix_fmt yuv444p -c:v libx265 "${X265[@]}"
refused m4v_partitioned.avi -c:v mpeg4 -data_partitioning 1 -q:v 4
refused m4v_partitioned.mp4 -c:v mpeg4 -data_partitioning 1 -q:v 4
refused xvid_gmc.avi -c:v libxvid -gmc 1 -q:v 4
refused mpeg2_422.mpg -pix_fmt yuv422p -c:v mpeg2video -q:v 4 -f vob
refused h264_high10.mp4 -pix_fmt yuv420p10le -c:v libx264 -threads 1
refused h264_444.mp4 -pix_fmt yuv444p -c:v libx264 -threads 1
refused h264_lossless.mp4 -pix_fmt yuv420p -c:v libx264 -threads 1 -x264-params qp=0

# MPEG-1 video with MPEG audio in a program stream, as ffmpeg's -f mpeg writes it.
"${FF[@]}" -f lavfi -i "testsrc2=size=352x288:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -frames:v 25 -map 0:v -map 1:a -shortest -c:v mpeg1video -b:v 1M -c:a mp2 -b:a 128k \
  "${BE[@]}" -f mpeg hevc10/refused/mpeg1.mpg
echo mpeg1.mpg >> hevc10/refused/index.txt

# H.264 in movie fragments (an empty moov, a fragment at every key frame).
"${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 20 -c:v libx264 -threads 1 -g 10 \
  -movflags frag_keyframe+empty_moov "${BE[@]}" hevc10/refused/fragmented.mp4

# A small program stream whose every sequence header claims 4095x4095.
"${FF[@]}" -f lavfi -i "testsrc2=size=64x64:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -frames:v 10 -map 0:v -map 1:a -shortest -c:v mpeg2video -g 5 -qscale:v 5 -c:a mp2 -b:a 64k \
  "${BE[@]}" -f mpeg hevc10/refused/mpeg2_4095.mpg
perl -0777 -pi -e 's/\x00\x00\x01\xB3\K.../\xFF\xFF\xFF/gs' hevc10/refused/mpeg2_4095.mpg
echo mpeg2_4095.mpg >> hevc10/refused/index.txt
