# Clips of the editing engine that are damaged in the middle, beside the
# intact clips they were made from: an MP4 file (H.264 with AAC sound, its
# index in front) whose middle third is overwritten with zeros, so its
# decoding fails there, and an MPEG-2 transport stream (MPEG-2 video, MPEG
# audio) whose middle third is cut out, so its pictures jump from the first
# third to the last. ffmpeg's decoding of the intact clips (<file>.framemd5)
# is the reference; its decoding of the damaged ones reports errors.
mkdir -p damaged

BE=(-fflags +bitexact -flags +bitexact)

"${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=30:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=4" \
  -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p -x264-params "keyint=30:min-keyint=30:scenecut=0" \
  -c:a aac -b:a 64k -ac 1 -movflags +faststart "${BE[@]}" damaged/h264_snd.mp4
"${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
  -c:v mpeg2video -threads 1 -g 12 -b:v 1M -c:a mp2 -b:a 128k "${BE[@]}" damaged/mpeg2.ts

# The middle third of the MP4 file's bytes (all of them sample data) zeroed.
size=$(stat -c %s damaged/h264_snd.mp4)
cp damaged/h264_snd.mp4 damaged/h264_snd_zeroed.mp4
dd if=/dev/zero of=damaged/h264_snd_zeroed.mp4 bs=1 seek=$((size / 3)) count=$((size / 3)) conv=notrunc status=none

# The middle third of the stream's 188-byte packets cut out.
packets=$(($(stat -c %s damaged/mpeg2.ts) / 188))
{
  head -c $((packets / 3 * 188)) damaged/mpeg2.ts
  tail -c +$((packets * 2 / 3 * 188 + 1)) damaged/mpeg2.ts
} > damaged/mpeg2_cut.ts

for f in damaged/h264_snd.mp4 damaged/mpeg2.ts; do
  ref_video "$f"
done
