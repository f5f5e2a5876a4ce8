# MPEG-2 video with a 440 Hz tone in MPEG audio (Layer II) in program streams
# of ffmpeg's three program-stream muxers: MPEG-1 system packs (-f mpeg), the
# VOB kind (-f vob) and the DVD kind (-f dvd). The sound has ffmpeg's default
# bit rate, 384 kbit/s: for one channel a rate that the format leaves out of
# Layer II and that encoders write all the same. Peaks at 1/8 and 0.4 of full
# scale, at 48 and 44.1 kHz, mono and stereo (the same tone on both sides).
# Next to each file in mpeg2ps/:
#   <file>.pcm    ffmpeg's decoding of the sound as raw signed 16-bit PCM
#   <file>.mp2    the sound stream alone
#   <file>.json   ffprobe's facts of the container and streams
# mpeg2ps/index.txt lists "<file> <channels> <sampling rate> <level> <export>"
# for the tests; export 1 marks the clips the outside client also exports.
mkdir -p mpeg2ps
index=mpeg2ps/index.txt
: > "$index"

# tone <file> <muxer> <channels> <sampling rate> <level> <export>
tone() {
  local f=mpeg2ps/$1
  "${FF[@]}" -f lavfi -i "testsrc2=size=352x288:rate=25" \
    -f lavfi -i "aevalsrc=$5*sin(2*PI*440*t):s=$4:c=mono" \
    -frames:v 50 -t 2 -map 0:v -map 1:a -pix_fmt yuv420p -threads 1 -c:v mpeg2video -g 12 -bf 2 -qscale:v 5 \
    -c:a mp2 -ac "$3" -fflags +bitexact -flags +bitexact -f "$2" "$f"
  ref_audio "$f"
  # The sound alone, for the decoder's own tests (its reference is the same).
  "${FF[@]}" -i "$f" -map 0:a -c copy -f mp2 "$f.mp2"
  ref_probe "$f"
  echo "$1 $3 $4 $5 $6" >> "$index"
}

tone tone125_mono.vob vob 1 48000 0.125 1
tone tone400_mono.mpg mpeg 1 48000 0.4 1
tone tone125_mono_44k.mpg mpeg 1 44100 0.125 1
tone tone125_stereo.vob dvd 2 48000 0.125 0
