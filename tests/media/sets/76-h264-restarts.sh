# H.264 MP4 clips for where decoding can start again: after damage, and where
# a caller that has fallen behind goes on from. In restarts/, each with
# ffmpeg's decoding (<file>.framemd5, every picture at its own size) and the
# place of every video sample in decode order (<file>.samples: "<size>,<file
# offset>" a line):
#   opengop.mp4         open groups of pictures (x264's open-gop: the key
#                       frames after the first are I pictures with a recovery
#                       point, not IDR pictures), B pictures as a pyramid
#   opengop_nostss.mp4  the same without its sync-sample table (renamed to a
#                       free box): every sample counts as a key frame
#   one_group.mp4       120 pictures in one group (a single IDR picture)
#   sizes.mp4           six groups of 15 pictures whose sequence parameter
#                       sets change the size at every IDR picture (176x144
#                       and 320x240 in turn)
# The damaged copies are made by the tests, from the sample places.
mkdir -p restarts

BE=(-fflags +bitexact -flags +bitexact)
X264=(-c:v libx264 -threads 1 -pix_fmt yuv420p)

"${FF[@]}" -f lavfi -i "testsrc2=size=176x144:rate=25:duration=6" "${X264[@]}" \
  -x264-params "keyint=30:scenecut=0:bframes=2:open-gop=1" "${BE[@]}" restarts/opengop.mp4
# The sync-sample table's type becomes "free", its size stays.
python3 - restarts/opengop.mp4 restarts/opengop_nostss.mp4 <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'stss')
assert at > 0 and data.find(b'stss', at + 4) < 0
data[at:at + 4] = b'free'
open(sys.argv[2], 'wb').write(data)
EOF
"${FF[@]}" -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 120 "${X264[@]}" -x264-params "scenecut=0" \
  "${BE[@]}" restarts/one_group.mp4

# Six groups, each its own x264 stream of its own size, joined by stream copy.
: > restarts/sizes.list
for i in 0 1 2 3 4 5; do
  size=320x240
  [ $((i % 2)) = 1 ] && size=176x144
  "${FF[@]}" -f lavfi -i "testsrc2=size=$size:rate=25" -vf "trim=start_frame=$((15 * i)):end_frame=$((15 * i + 15)),setpts=PTS-STARTPTS" \
    "${X264[@]}" -x264-params "keyint=15:scenecut=0" "${BE[@]}" "restarts/part$i.mkv"
  echo "file '$PWD/restarts/part$i.mkv'" >> restarts/sizes.list
done
"${FF[@]}" -f concat -safe 0 -i restarts/sizes.list -c copy "${BE[@]}" restarts/sizes.mp4
rm -f restarts/part*.mkv restarts/sizes.list

cd restarts
for f in *.mp4; do
  # Each picture at its own size (ffmpeg would scale sizes.mp4's to the first).
  "${FF[@]}" -i "$f" -map 0:v:0 -fps_mode passthrough -autoscale 0 -pix_fmt yuv420p -f framemd5 "$f.framemd5"
  ffprobe -v error -select_streams v:0 -show_entries packet=size,pos -of csv=p=0 "$f" > "$f.samples"
done
cd ..
