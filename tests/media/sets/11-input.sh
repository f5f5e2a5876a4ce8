# Files of the import checks, each with ffprobe's facts (<file>.json):
# - a camera-like clip with sound whose index (moov) stands in front of its
#   samples, for the tests to cut short at several points;
# - the same pictures as H.265 (libx265), which is described but not decoded;
# - an MP3 with an ID3v2 tag, for paths up to the longest the libraries take;
# - transport and program streams whose sound frames run on after the last
#   time stamp, with the count of sound samples ffmpeg decodes from them
#   (<file>.samples) and the time of their first sound packet
#   (<file>.audiostart, seconds).
mkdir -p input

BE=(-fflags +bitexact -flags +bitexact)
PIC=(-f lavfi -i "testsrc2=size=320x240:rate=25:duration=4")
X264=(-c:v libx264 -preset veryfast -threads 1 -pix_fmt yuv420p -x264-params "keyint=25:min-keyint=25:scenecut=0")

# tone <rate> <seconds>: a sine at the given sample rate.
tone() { echo -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=$2"; }

"${FF[@]}" "${PIC[@]}" $(tone 48000 4) "${X264[@]}" -c:a aac -b:a 64k -movflags +faststart "${BE[@]}" \
  input/clip_front_index.mp4
"${FF[@]}" "${PIC[@]}" $(tone 48000 4) -c:v libx265 -pix_fmt yuv420p \
  -x265-params "keyint=25:pools=1:frame-threads=1:log-level=error" -tag:v hvc1 -c:a aac -b:a 64k \
  "${BE[@]}" input/clip_h265.mp4
"${FF[@]}" $(tone 44100 2) -c:a libmp3lame -b:a 128k -id3v2_version 3 "${BE[@]}" input/music.mp3

"${FF[@]}" $(tone 48000 3) -c:a mp2 -b:a 128k "${BE[@]}" -f mpegts input/ts_mp2_48k.ts
"${FF[@]}" $(tone 44100 3) -c:a aac -b:a 64k "${BE[@]}" -f mpegts input/ts_aac_44k.ts
"${FF[@]}" "${PIC[@]}" $(tone 48000 4) "${X264[@]}" -c:a aac -b:a 96k "${BE[@]}" -f mpegts input/ts_h264_aac.ts
"${FF[@]}" "${PIC[@]}" $(tone 44100 4) "${X264[@]}" -c:a mp2 -b:a 192k "${BE[@]}" -f vob input/ps_h264_mp2.mpg
"${FF[@]}" $(tone 48000 3) -c:a mp2 -b:a 128k "${BE[@]}" -f mpeg input/ps_mp2_48k.mpg

for f in input/*.mp4 input/*.mp3 input/*.ts input/*.mpg; do
  ref_probe "$f"
done
for f in input/*.ts input/*.mpg; do
  "${FF[@]}" -i "$f" -map 0:a:0 -ac 1 -f s16le -acodec pcm_s16le - | wc -c | awk '{print $1 / 2}' > "$f.samples"
  ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 "$f" | sed -n 1p \
    | tr -d ',' > "$f.audiostart"
done
