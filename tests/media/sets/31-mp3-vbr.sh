# Variable-rate MP3 files from LAME (-q:a) with the Xing frame that ffmpeg
# writes in front of the sound, each with ffprobe's facts (<file>.json). They go
# into the folder of 10-containers, whose facts loop must not see them half made.
# needs: 10-containers
mkdir -p containers
cd containers

BE=(-fflags +bitexact -flags +bitexact)
# A tone, then noise: the encoder's rate changes within the file.
VARY="0.3*sin(2*PI*440*t)*lt(t\,1.2)+0.5*(random(0)-0.5)*gte(t\,1.2)"

# vbr <name> <rate> <channels> <quality> [muxer options...]
vbr() {
  local name=$1 rate=$2 ch=$3 q=$4
  shift 4
  "${FF[@]}" -f lavfi -i "aevalsrc=$VARY:s=$rate:d=2.5" -ac "$ch" -c:a libmp3lame -q:a "$q" "$@" "${BE[@]}" \
    "$name.mp3"
  ref_probe "$name.mp3"
}

vbr mp3_vbr_44k_stereo 44100 2 2
vbr mp3_vbr_22k_mono   22050 1 6 -id3v2_version 0
vbr mp3_vbr_8k_mono     8000 1 9
