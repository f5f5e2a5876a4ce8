# Files that other programs write, into writers/:
#   two_video.mp4      two H.264 video tracks: 320x240 (25 pictures, enabled,
#                      with AAC sound) first, then 160x120 (not enabled:
#                      track header flags 2)
#   two_video_444.mp4  the same with the second track coded 4:4:4
#   two_video_second.mp4  the 160x120 track first, not enabled, the 320x240
#                      one (with the sound) second and enabled; its
#                      .framemd5 is ffmpeg's decoding of the second track
#   camera.m2ts        H.264 with AAC in 192-byte packets (a 4-byte arrival
#                      time before each transport packet), 50 pictures, as
#                      ffmpeg's -mpegts_m2ts_mode 1 writes it (the sound's
#                      stream type is 6, private data)
#   camera_aac.m2ts    the same streams with the sound's stream type 0x0F
#   pcm.mov            H.264 with 16-bit PCM sound in QuickTime, 50 pictures
#   trim.mov           ffmpeg's stream copy from 1.34 s for 1.52 s of an
#                      H.264 clip with AAC (key pictures 12 apart, x264's B
#                      pyramid): its edit list starts inside a group of
#                      pictures, the first key picture it shows is at 80 ms,
#                      and 160 ms lie between its last two pictures
#   joined.ts          two transport streams of H.264 and MPEG-1 layer II
#                      sound joined end to end: the times jump back
#   crop_top.mp4       x264's 320x240 coded with --crop-rect 0,2,4,0 (316x238
#                      shown), 10 pictures, and crop_top.264 its stream
#   lead.ts, lead.mpg  MPEG-2 video with MP2 sound that starts 0.52 s before
#                      the first picture
# Each with ffmpeg's references (lib.sh): <file>.framemd5 (with the time of
# each picture in ms), <file>.pcm and <file>.json.
mkdir -p writers
BE=(-fflags +bitexact -flags +bitexact)
H264=(-c:v libx264 -threads 1 -x264-params "keyint=12:min-keyint=12:scenecut=0:bframes=2")
SINE=(-f lavfi -i "sine=frequency=440:sample_rate=48000")

refs() {
  "${FF[@]}" -i "writers/$1" -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -enc_time_base 1:1000 \
    -f framemd5 "writers/$1.framemd5"
  ref_probe "writers/$1"
  if [ "${2:-sound}" = sound ]; then ref_audio "writers/$1"; fi
}

# Two video tracks; the rewrite sets the track headers' flags of the two
# video tracks, in their order: 3 is enabled and in the movie, 2 in the movie
# only.
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 "${SINE[@]}" -t 1 -pix_fmt yuv420p "${H264[@]}" \
  -c:a aac -b:a 64k "${BE[@]}" writers/big.tmp.mp4
"${FF[@]}" -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -pix_fmt yuv420p "${H264[@]}" "${BE[@]}" writers/small.tmp.mp4
"${FF[@]}" -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -pix_fmt yuv444p "${H264[@]}" "${BE[@]}" \
  writers/small444.tmp.mp4
cat > writers/flags.py <<'PY'
import struct
import sys

src, dst = sys.argv[1:3]
d = bytearray(open(src, 'rb').read())
flags = [int(f) for f in sys.argv[3:5]]
at = 0
video = 0
while True:
    at = d.find(b'tkhd', at + 1)
    if at < 0:
        break
    hdlr = d.find(b'hdlr', at)
    assert hdlr > 0
    if d[hdlr + 12:hdlr + 16] != b'vide':
        continue
    d[at + 5:at + 8] = struct.pack('>I', flags[video])[1:]
    video += 1
assert video == 2
open(dst, 'wb').write(bytes(d))
PY
for small in small small444; do
  out=two_video.mp4
  [ $small = small444 ] && out=two_video_444.mp4
  "${FF[@]}" -i writers/big.tmp.mp4 -i writers/$small.tmp.mp4 -map 0:v -map 1:v -map 0:a -c copy "${BE[@]}" \
    writers/$small.two.tmp.mp4
  python3 writers/flags.py writers/$small.two.tmp.mp4 writers/$out 3 2
  refs $out
done
# The small track first, not enabled, the large one behind it enabled.
"${FF[@]}" -i writers/small.tmp.mp4 -i writers/big.tmp.mp4 -map 0:v -map 1:v -map 1:a -c copy "${BE[@]}" \
  writers/second.two.tmp.mp4
python3 writers/flags.py writers/second.two.tmp.mp4 writers/two_video_second.mp4 2 3
"${FF[@]}" -i writers/two_video_second.mp4 -map 0:v:1 -fps_mode passthrough -pix_fmt yuv420p -enc_time_base 1:1000 \
  -f framemd5 writers/two_video_second.mp4.framemd5
ref_probe writers/two_video_second.mp4

# M2TS: ffmpeg's, and the same streams as a 188-byte transport stream with
# a 4-byte arrival time (27 MHz ticks, 1000 apart) put before each packet, as
# muxers write it that give AAC its own stream type.
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 "${SINE[@]}" -t 2 -pix_fmt yuv420p "${H264[@]}" \
  -c:a aac -b:a 64k "${BE[@]}" -f mpegts -mpegts_m2ts_mode 1 writers/camera.m2ts
refs camera.m2ts
"${FF[@]}" -i writers/camera.m2ts -c copy "${BE[@]}" -f mpegts writers/camera.tmp.ts
python3 - writers/camera.tmp.ts writers/camera_aac.m2ts <<'PY'
import struct
import sys

ts = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb') as out:
    for n in range(len(ts) // 188):
        out.write(struct.pack('>I', (n * 1000) & 0x3FFFFFFF) + ts[n * 188:(n + 1) * 188])
PY
refs camera_aac.m2ts

# PCM sound in QuickTime.
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 "${SINE[@]}" -t 2 -pix_fmt yuv420p "${H264[@]}" \
  -c:a pcm_s16le "${BE[@]}" writers/pcm.mov
refs pcm.mov

# A stream copy that starts inside a group of pictures.
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 "${SINE[@]}" -t 4 -pix_fmt yuv420p -c:v libx264 -threads 1 \
  -g 12 -c:a aac -b:a 64k "${BE[@]}" writers/clip.tmp.mp4
"${FF[@]}" -ss 1.34 -i writers/clip.tmp.mp4 -t 1.52 -c copy "${BE[@]}" writers/trim.mov
refs trim.mov

# Two transport streams end to end.
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 "${SINE[@]}" -t 1.6 -pix_fmt yuv420p "${H264[@]}" \
  -c:a mp2 -b:a 128k "${BE[@]}" -f mpegts writers/a.tmp.ts
"${FF[@]}" -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 1.6 \
  -pix_fmt yuv420p "${H264[@]}" -c:a mp2 -b:a 128k "${BE[@]}" -f mpegts writers/b.tmp.ts
cat writers/a.tmp.ts writers/b.tmp.ts > writers/joined.ts
refs joined.ts

# A top crop.
x264_mp4 writers/crop_top.mp4 writers/crop_top.264 320 240 10 --crop-rect 0,2,4,0
refs crop_top.mp4 none

# Sound 0.52 s ahead of the first picture: the pictures copied in late.
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v mpeg2video -q:v 5 -g 12 -bf 2 "${BE[@]}" \
  writers/lead.tmp.ts
"${FF[@]}" "${SINE[@]}" -t 2.52 -c:a mp2 -b:a 128k "${BE[@]}" writers/lead.tmp.mp2
for ext in ts mpg; do
  fmt=mpegts
  [ $ext = mpg ] && fmt=mpeg
  "${FF[@]}" -itsoffset 0.52 -i writers/lead.tmp.ts -i writers/lead.tmp.mp2 -map 0:v -map 1:a -c copy "${BE[@]}" \
    -f $fmt writers/lead.$ext
  refs lead.$ext
done
rm -f writers/*.tmp.* writers/flags.py
