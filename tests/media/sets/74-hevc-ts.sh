# H.265 video (x265, B pictures) in transport streams from ffmpeg's muxer, for
# the probe and the video file session, made as the MPEG-2 stream set makes
# its own. Next to each file in hevcts/:
#   <file>.json     ffprobe's facts of the container and streams
#   <file>.frames   ffprobe's decoded video frames, one line each:
#                   "<pts>,<best_effort_timestamp>" (90 kHz ticks)
#   <file>.yuv      ffmpeg's decoding of the pictures, raw I420, display order
# hevcts/index.txt lists "<file> <width> <height>" for the tests.
mkdir -p hevcts
index=hevcts/index.txt
: > "$index"

BE=(-fflags +bitexact -flags +bitexact)
X265=(-c:v libx265 -preset fast -x265-params "log-level=none:pools=none:frame-threads=1:bframes=3:b-pyramid=1:keyint=12:min-keyint=12:scenecut=0")

# clip <file> <frames> <sound codec or none> <muxer options...>
clip() {
  local name=$1 f=hevcts/$1 n=$2 sound=$3
  shift 3
  local audio=()
  if [ "$sound" != none ]; then
    audio=(-f lavfi -i "sine=frequency=440:sample_rate=48000")
  fi
  local map=(-map 0:v)
  [ "$sound" != none ] && map+=(-map 1:a -c:a "$sound" -b:a 128k -shortest)
  "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" "${audio[@]}" -frames:v "$n" "${map[@]}" \
    -pix_fmt yuv420p "${X265[@]}" "${BE[@]}" "$@" "$f"
  refs "$name"
}

# refs <file>: the references of hevcts/<file>, listed in the index.
refs() {
  local f=hevcts/$1
  ref_probe "$f"
  ffprobe -v error -select_streams v:0 -show_entries frame=pts,best_effort_timestamp -of csv=p=0 "$f" \
    | awk -F, 'NF >= 2 { print $1 "," $2 }' > "$f.frames"
  "${FF[@]}" -threads 1 -i "$f" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$f.yuv"
  echo "$1 320 240" >> "$index"
}

# Without sound, with MPEG audio, with AAC (ADTS) starting 10 s into the clock.
clip video.ts 25 none -f mpegts
clip mp2.ts 30 mp2 -f mpegts
clip aac_offset.ts 30 aac -f mpegts -output_ts_offset 10
# The AAC clip as M2TS: each packet behind its arrival time (27 MHz ticks,
# 1000 apart) in the low 30 bits of a 4-byte big-endian code. (ffmpeg's own
# M2TS mode lists the sound as private data, stream type 0x06.)
python3 - hevcts/aac_offset.ts hevcts/aac.m2ts <<'PY'
import struct, sys
ts = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    for n in range(len(ts) // 188):
        out.write(struct.pack(">I", (n * 1000) & 0x3FFFFFFF) + ts[n * 188:(n + 1) * 188])
PY
refs aac.m2ts
