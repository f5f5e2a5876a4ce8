# MPEG-2 and MPEG-4 visual streams from encoder options the other sets do
# not use, each with ffmpeg's decoding (-idct xvid, raw I420) beside it
# (the MPEG-4 streams by the portable version of that transform, -cpuflags 0,
# as the m4v set explains).
# mpeg2more/:
#   chroma422.m2v   4:2:2 MPEG-2 video, which the decoder refuses
#   <name>.ts       MPEG-2 video with its own quantiser matrices in the
#                   sequence header, in a transport stream; <name>.ts.yuv is
#                   ffmpeg's decoding, <name>.ts.pts ffprobe's time stamp
#                   (90 kHz) of the first picture in stream order
#   index.txt       "<name> <width> <height> <pictures>" of the .ts files
# m4vpackets/: MPEG-4 visual with B-VOPs in video packets (resync markers),
#   with ffmpeg's decoding <name>.yuv, indexed like m4v/index.txt
#   ("<name> <width> <height> <pictures>").
mkdir -p mpeg2more m4vpackets
BE=(-fflags +bitexact -flags +bitexact)

"${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 12 -pix_fmt yuv422p -threads 1 \
  -c:v mpeg2video -g 6 -bf 2 -qscale:v 5 "${BE[@]}" -f mpeg2video mpeg2more/chroma422.m2v

# Matrices rising away from DC, different for intra and inter blocks.
intra=$(awk 'BEGIN { for (i = 0; i < 64; i++) printf "%s%d", i ? "," : "", 8 + i % 8 + 2 * int(i / 8) }')
inter=$(awk 'BEGIN { for (i = 0; i < 64; i++) printf "%s%d", i ? "," : "", 16 + i % 8 + int(i / 8) }')
index=mpeg2more/index.txt
: > "$index"
# ts_matrices <name> <pictures> <group length>: one group (the sequence
# header sent once) or a group and a sequence header every <group length>.
ts_matrices() {
  local f=mpeg2more/$1.ts n=$2 g=$3
  "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v "$n" -pix_fmt yuv420p -threads 1 \
    -c:v mpeg2video -g "$g" -bf 2 -qscale:v 5 -intra_matrix "$intra" -inter_matrix "$inter" "${BE[@]}" \
    -f mpegts "$f"
  "${FF[@]}" -idct xvid -threads 1 -i "$f" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$f.yuv"
  ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "$f" | awk -F, 'NR == 1 { print $1 }' > "$f.pts"
  echo "$1 320 240 $(($(stat -c %s "$f.yuv") / (320 * 240 * 3 / 2)))" >> "$index"
}
ts_matrices matrices_once 30 100
ts_matrices matrices_groups 30 12

# B-VOPs in video packets: progressive, and interlaced with field vectors
# (a packet resets only the frame vector predictors of a B-VOP), and
# progressive with four-vector macroblocks.
m4v_packets() {  # m4v_packets <name> <width> <height> <codec flags> <encoder options...>
  local name=$1 w=$2 h=$3 flags=$4
  shift 4
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x$h:rate=25" -vf "noise=alls=8:allf=t:all_seed=5" -frames:v 24 \
    -pix_fmt yuv420p -threads 1 -c:v mpeg4 "$@" -fflags +bitexact -flags "+bitexact$flags" -f m4v \
    "m4vpackets/$name.m4v"
  "${FF[@]}" -cpuflags 0 -idct xvid -threads 1 -i "m4vpackets/$name.m4v" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p \
    "m4vpackets/$name.yuv"
  echo "$name $w $h $(($(stat -c %s "m4vpackets/$name.yuv") / (w * h * 3 / 2)))" >> m4vpackets/index.txt
}
: > m4vpackets/index.txt
m4v_packets bvop_packets 320 240 '' -bf 2 -ps 300 -g 30 -q:v 4
m4v_packets ilme_packets 352 288 '+ildct+ilme' -bf 2 -ps 400 -g 12 -q:v 4
# Four-vector macroblocks chosen by rate-distortion, one B-VOP between the
# references: a four-vector macroblock often opens a packet, and the direct
# mode of the B-VOP then takes the co-located vectors of the macroblock left
# of it.
m4v_packets rd4mv_packets 352 288 '+mv4' -bf 1 -mbd rd -ps 200 -g 12 -q:v 4
