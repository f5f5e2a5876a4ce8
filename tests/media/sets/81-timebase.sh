# Phone and camera rates for the editing engine's time base: a 29.97 clip
# with B pictures and sound, a 23.976 clip with B pictures, and a ten-minute
# 29.97 clip, tiny and at a low rate, long enough for pictures placed at a
# whole rate to drift by more than half a second.
mkdir -p timebase

BE=(-fflags +bitexact -flags +bitexact)

# clip <name> <width> <height> <rate> <frames> <key interval> [sound options...]
clip() {
  local name=$1 w=$2 h=$3 rate=$4 frames=$5 key=$6
  shift 6
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=$rate" "$@" -frames:v "$frames" \
    -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p \
    -x264-params "keyint=$key:min-keyint=$key:scenecut=0:bframes=2:b-adapt=0" "${BE[@]}" "timebase/$name.mp4"
  ref_video "timebase/$name.mp4"
  ref_probe "timebase/$name.mp4"
}

clip v2997_b 320 240 30000/1001 360 30 -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -ac 2 -c:a aac -b:a 64k -shortest
clip v23976_b 320 240 24000/1001 288 24
clip v2997_10min 96 64 30000/1001 18000 300 -b:v 20k
