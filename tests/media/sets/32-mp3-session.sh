# MP3 files as encoders write them, for the MP3 file session: MPEG-1, MPEG-2
# and MPEG-2.5 Layer III, mono and stereo, 8 to 48 kHz, constant and variable
# bit rate, with and without an ID3v2 tag and with and without the Xing/Info
# frame (and its LAME delay) that describes the stream. Next to each:
#   <file>.pcm      ffmpeg's decoding of every frame, the encoder's delay and
#                   padding kept (-flags2 +skip_manual: ffmpeg by default drops
#                   the samples the LAME tag names; frame sound is compared
#                   whole, one frame to one frame)
#   <file>.packets  ffprobe's packets: the time base "num den" on the first
#                   line, then "pts size" per frame of sound
mkdir -p mp3s

BE=(-fflags +bitexact -flags +bitexact)

# mp3 <name> <rate> <channels> <seconds> <encoder options...>
# A two-tone signal loud enough that both decoders' 16-bit rounding stays
# well below it.
mp3() {
  local name=$1 rate=$2 ch=$3 seconds=$4
  shift 4
  local e="0.45*sin(2*PI*440*t)+0.25*sin(2*PI*1250*t)"
  [ "$ch" = 2 ] && e="$e|0.4*sin(2*PI*660*t+1)+0.3*sin(2*PI*310*t)"
  "${FF[@]}" -f lavfi -i "aevalsrc=$e:s=$rate:d=$seconds" -c:a libmp3lame "$@" "${BE[@]}" "mp3s/$name.mp3"
  "${FF[@]}" -flags2 +skip_manual -i "mp3s/$name.mp3" -map 0:a:0 -f s16le -acodec pcm_s16le "mp3s/$name.mp3.pcm"
  {
    ffprobe -v error -select_streams a:0 -show_entries stream=time_base -of csv=p=0 "mp3s/$name.mp3" | tr / ' '
    ffprobe -v error -select_streams a:0 -show_entries packet=pts,size -of csv=p=0 "mp3s/$name.mp3" \
      | grep -v '^$' | tr , ' '
  } > "mp3s/$name.mp3.packets"
}

ID3=(-id3v2_version 3 -metadata title=Tone)
PLAIN=(-id3v2_version 0)
mp3 m1_44k_stereo_cbr 44100 2 3 -b:a 128k "${ID3[@]}"
mp3 m1_48k_mono_vbr 48000 1 3 -q:a 4 "${PLAIN[@]}"
mp3 m1_32k_stereo_plain 32000 2 3 -b:a 64k "${PLAIN[@]}" -write_xing 0
mp3 m2_22k_mono_cbr 22050 1 3 -b:a 32k "${ID3[@]}"
mp3 m2_24k_stereo_vbr 24000 2 3 -q:a 5 "${ID3[@]}"
mp3 m2_16k_mono_plain 16000 1 3 -b:a 24k "${PLAIN[@]}" -write_xing 0
mp3 m25_11k_mono_cbr 11025 1 3 -b:a 16k "${ID3[@]}"
mp3 m25_12k_stereo_vbr 12000 2 3 -q:a 6 "${PLAIN[@]}"
mp3 m25_8k_mono_low 8000 1 3 -b:a 8k "${ID3[@]}"

# Seeds of the session's fuzz target: two bytes for the start of the range
# (little-endian ms), then the file.
seed() { { printf "$2"; cat "mp3s/$1.mp3"; } > "mp3s/$1.seed"; }
seed m25_8k_mono_low '\000\000'
seed m2_16k_mono_plain '\020\004'
seed m1_48k_mono_vbr '\364\001'
