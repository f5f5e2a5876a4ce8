# Camera-like clips for the editing engine's preview decoding, each with
# ffmpeg's MD5 of every picture and its time stamp (<file>.framemd5): a few
# 1080p pictures at 30 per second, small clips at 25 (with sound), 60 and
# 23.976 pictures per second, and a 36-second 29.97 clip, long enough for
# its pictures to fall a whole frame behind a 30-fps clock.
mkdir -p preview

BE=(-fflags +bitexact -flags +bitexact)

# clip <name> <width> <height> <rate> <seconds> <key interval> [sound options...]
clip() {
  local name=$1 w=$2 h=$3 rate=$4 seconds=$5 key=$6
  shift 6
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=$rate:duration=$seconds" "$@" \
    -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p \
    -x264-params "keyint=$key:min-keyint=$key:scenecut=0:bframes=2" "${BE[@]}" "preview/$name.mp4"
  ref_video "preview/$name.mp4"
}

clip v30_1080p 1920 1080 30 0.4 6
clip v25_snd 320 240 25 2 10 -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -ac 2 -c:a aac -b:a 64k -aac_pns 0
clip v60 320 240 60 1 20
clip v23976 320 240 24000/1001 2 12
clip v2997_long 96 64 30000/1001 36 30
ref_audio preview/v25_snd.mp4
