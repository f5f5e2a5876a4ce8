# Clips whose size the export must fit into a movie the encoder takes: the
# usual 16:9 SD size 854x480 and an odd 346x198 (sides that are no multiples
# of 8), a landscape 352x288 and a portrait 240x320 clip for an edit that
# mixes the two shapes. One second each at 30 pictures a second, H.264 with
# sound.
mkdir -p export_sizes

BE=(-fflags +bitexact -flags +bitexact)

# sized <name> <width> <height>
sized() {
  "${FF[@]}" -f lavfi -i "testsrc2=size=$2x$3:rate=30:duration=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" -ac 1 -c:a aac -b:a 64k \
    -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p \
    -x264-params "keyint=10:min-keyint=10:scenecut=0" "${BE[@]}" "export_sizes/$1.mp4"
}

sized sd_854x480 854 480
sized odd_346x198 346 198
sized landscape_352x288 352 288
sized portrait_240x320 240 320

