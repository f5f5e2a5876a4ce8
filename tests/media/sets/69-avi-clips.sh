# Camera-like clips for import, preview, editing and key-frame thumbnails:
# AVI files as general writers make them (MPEG-4 visual under ffmpeg's FMP4
# tag with MP3 or MPEG-1 layer II sound or none, MJPEG with 16-bit PCM sound
# as older cameras write it) and MPEG-2 video with MPEG-1 layer II sound in
# program, transport and M2TS streams (the transport stream's packets, each
# behind a 4-byte arrival time code, 192 bytes in all). Into
# aviclips/, next to each:
#   <file>.json    ffprobe's facts of the container and streams
#   <file>.yuv     ffmpeg's decoding of the pictures (-idct xvid), raw 4:2:0
#                  (yuvj420p for MJPEG, as the pictures are stored)
#   <file>.pcm     ffmpeg's decoding of the sound, signed 16-bit interleaved
#   <file>.keys    ffprobe's times (ms from the first picture) of the key
#                  pictures, one a line
# aviclips/index.txt lists "<file> <width> <height> <pictures> <sound 0/1>".
mkdir -p aviclips
index=aviclips/index.txt
: > "$index"

BE=(-fflags +bitexact -flags +bitexact)

# refs <file> <pixel format> <sound 0/1>: the files beside a clip, and its
# line in the index.
refs() {
  local name=$1 f=aviclips/$1 fmt=$2 has=$3
  ref_probe "$f"
  "${FF[@]}" -idct xvid -threads 1 -i "$f" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt "$fmt" "$f.yuv"
  [ "$has" = 0 ] || ref_audio "$f"
  ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,best_effort_timestamp_time -of csv=p=0 "$f" \
    | awk -F, 'NF >= 2 && $2 != "" { if (!seen) { first = $2; seen = 1 } if ($1 == 1) printf "%d\n", ($2 - first) * 1000 + 0.5 }' \
    > "$f.keys"
  local pictures=$(($(stat -c %s "$f.yuv") / (320 * 240 * 3 / 2)))
  echo "$name 320 240 $pictures $has" >> "$index"
}

# clip <file> <sound codec or -> <sound rate> -- <video and muxer options...>
clip() {
  local name=$1 f=aviclips/$1 sound=$2 rate=$3 fmt=yuv420p
  shift 4
  local in=(-f lavfi -i "testsrc2=size=320x240:rate=25")
  local map=(-map 0:v)
  if [ "$sound" != - ]; then
    in+=(-f lavfi -i "sine=frequency=440:sample_rate=$rate")
    map+=(-map 1:a -c:a "$sound")
    [ "$sound" = pcm_s16le ] || map+=(-b:a 128k)
    map+=(-ac 2)
  fi
  case " $* " in *" mjpeg "*) fmt=yuvj420p ;; esac
  "${FF[@]}" "${in[@]}" -t 2 "${map[@]}" -pix_fmt "$fmt" -threads 1 "$@" "${BE[@]}" "$f"
  refs "$name" "$fmt" "$([ "$sound" = - ] && echo 0 || echo 1)"
}

clip mpeg4_mp3.avi libmp3lame 44100 -- -c:v mpeg4 -q:v 4 -g 12 -bf 0
clip mpeg4_mp2.avi mp2 48000 -- -c:v mpeg4 -q:v 4 -g 12 -bf 0
clip mpeg4_fmp4_only.avi - 0 -- -c:v mpeg4 -q:v 4 -g 12 -bf 0 -vtag FMP4
clip mjpeg_pcm.avi pcm_s16le 48000 -- -c:v mjpeg -q:v 4
clip mpeg2.mpg mp2 48000 -- -c:v mpeg2video -q:v 5 -g 12 -bf 2 -f mpeg
clip mpeg2.ts mp2 48000 -- -c:v mpeg2video -q:v 5 -g 12 -bf 2 -f mpegts
# The transport stream as M2TS: each packet behind its arrival time (27 MHz
# ticks, 1000 apart) in the low 30 bits of a 4-byte big-endian code.
python3 - aviclips/mpeg2.ts aviclips/mpeg2.m2ts <<'PY'
import struct, sys
ts = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    for n in range(len(ts) // 188):
        out.write(struct.pack(">I", (n * 1000) & 0x3FFFFFFF) + ts[n * 188:(n + 1) * 188])
PY
refs mpeg2.m2ts yuv420p 1
