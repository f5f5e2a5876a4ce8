# Clips that ask to be shown turned, as phones write them: one H.264 clip of
# a test pattern with a red band along its top edge, copied with the track
# header's display matrix of each quarter turn (ffmpeg's rotate tag), and the
# same pattern made upright in portrait shape (sides that are multiples of 8,
# as the export takes them). A 4000x3000 photo.
mkdir -p turned

BE=(-fflags +bitexact -flags +bitexact)
PATTERN="testsrc2=size=320x184:rate=30:duration=1,drawbox=x=0:y=0:w=iw:h=24:color=red:t=fill"

"${FF[@]}" -f lavfi -i "$PATTERN" -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p \
  -x264-params "keyint=10:min-keyint=10:scenecut=0" "${BE[@]}" turned/upright.mp4
for tag in 90 180 270; do
  "${FF[@]}" -i turned/upright.mp4 -c copy -metadata:s:v:0 rotate=$tag "${BE[@]}" "turned/rotate$tag.mp4"
done
"${FF[@]}" -f lavfi -i "testsrc2=size=184x320:rate=30:duration=1,drawbox=x=0:y=0:w=iw:h=24:color=red:t=fill" \
  -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p \
  -x264-params "keyint=10:min-keyint=10:scenecut=0" "${BE[@]}" turned/portrait.mp4
"${FF[@]}" -f lavfi -i "testsrc2=size=4000x3000:rate=1" -frames:v 1 -q:v 3 turned/photo_4000x3000.jpg
