# Source files of the editing engine's slices: camera-like MP4 clips at the
# frame rates the engine takes and some it refuses, 720p, 1080p and one wider
# than 1080p, with and without sound; MP3 music with and without an ID3v2 tag;
# JPEG photos. Each file comes with ffprobe's facts (<file>.json) and the
# number of key pictures of its video (<file>.keycount).
mkdir -p kestrin

BE=(-fflags +bitexact -flags +bitexact)

# clip <name> <width> <height> <rate> <seconds> [sound rate and channels]
clip() {
  local name=$1 w=$2 h=$3 rate=$4 seconds=$5 snd=()
  if [ $# -ge 7 ]; then
    snd=(-f lavfi -i "sine=frequency=440:sample_rate=$6:duration=$seconds" -ac "$7" -c:a aac -b:a 64k)
  fi
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=$rate:duration=$seconds" "${snd[@]}" \
    -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p \
    -x264-params "keyint=10:min-keyint=10:scenecut=0" "${BE[@]}" "kestrin/$name.mp4"
}

clip v25_720p_snd 1280 720 25 2 48000 2
clip v30_720p 1280 720 30 1
clip v60_720p_snd 1280 720 60 1 44100 1
clip v20_720p 1280 720 20 1
clip v48_720p 1280 720 48 1
clip v23976_720p_snd 1280 720 24000/1001 1.5 48000 2
clip v30_1080p_snd 1920 1080 30 1 32000 2
clip v25_3840x1600 3840 1600 25 0.4

# MP3 music, 2 s, with and without an ID3v2 tag.
"${FF[@]}" -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=2" -ac 2 \
  -c:a libmp3lame -b:a 128k -id3v2_version 3 -metadata title=Tone "${BE[@]}" kestrin/music_id3v2.mp3
"${FF[@]}" -f lavfi -i "sine=frequency=550:sample_rate=22050:duration=2" \
  -c:a libmp3lame -b:a 64k -id3v2_version 0 -write_xing 0 "${BE[@]}" kestrin/music_plain.mp3

# JPEG photos from cjpeg.
for size in 640x480 1600x1200; do
  "${FF[@]}" -f lavfi -i "testsrc2=size=$size" -frames:v 1 -pix_fmt rgb24 -f image2 -c:v ppm kestrin/photo.ppm
  cjpeg -quality 85 -outfile "kestrin/photo_$size.jpg" kestrin/photo.ppm
done
rm kestrin/photo.ppm

for f in kestrin/*.mp4 kestrin/*.mp3 kestrin/*.jpg; do
  ref_probe "$f"
done
for f in kestrin/*.mp4; do
  ffprobe -v error -select_streams v:0 -skip_frame nokey -show_entries frame=pts -of csv=p=0 "$f" \
    | grep -c . > "$f.keycount"
done
