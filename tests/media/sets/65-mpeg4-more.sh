# More MPEG-4 visual media.
# m4vmore/: interlaced streams with B-VOPs (field direct mode, field
#   prediction in both directions, with and without quarter samples) and a
#   still stream in video packets, as raw
#   elementary streams with ffmpeg's decoding (-cpuflags 0 -idct xvid, as the m4v
#   set explains, on one thread: with frame threads ffmpeg loses the field
#   vectors of the co-located macroblock, so direct-mode macroblocks over a
#   field-predicted one come out differently with each thread count), indexed in
#   m4vmore/index.txt like m4v/index.txt ("<name> <width> <height> <pictures>").
#   m4vmore/xvid.txt names the streams xvidcore's own decoder decodes too
#   (field DCT in every VOP type, field vectors in P-VOPs; its decoder takes
#   field-predicted B-macroblocks otherwise, so the B-VOP streams with field
#   vectors are not among them), and a progressive stream of the MPEG
#   quantisation method with B-VOPs (mpegquant_bf2), whose half-sample
#   pictures ffmpeg's x86 code (from MMXEXT on, its default) decodes a
#   sample off here and there, where its portable code and xvidcore agree.
# avi/: MPEG-4 visual in AVI files: with MP3 sound, without sound, and Xvid's
#   packed B-VOPs (a P-VOP and a B-VOP in one chunk, then a placeholder). Next
#   to each:
#     <file>.json    ffprobe's facts
#     <file>.times   ffprobe's time (seconds) of every decoded picture
#     <file>.yuv     ffmpeg's decoding (-idct xvid) of the pictures, raw I420
mkdir -p m4vmore avi
index=m4vmore/index.txt
: > "$index"

m4v_more() {  # m4v_more <name> <width> <height> <pictures> <codec flags> <encoder options...>
  local name=$1 w=$2 h=$3 n=$4 flags=$5
  shift 5
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x$h:rate=25" -vf "noise=alls=6:allf=t:all_seed=3,tinterlace=interleave_top" \
    -frames:v "$n" -pix_fmt yuv420p -threads 1 -fflags +bitexact -flags "+bitexact$flags" "$@" -f m4v \
    "m4vmore/$name.m4v"
  "${FF[@]}" -cpuflags 0 -idct xvid -threads 1 -i "m4vmore/$name.m4v" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p \
    "m4vmore/$name.yuv"
  local size
  size=$(stat -c %s "m4vmore/$name.yuv")
  echo "$name $w $h $((size / (w * h + 2 * (w / 2) * (h / 2))))" >> "$index"
}

m4v_more ilme_bf2 352 288 14 '+ildct+ilme' -c:v mpeg4 -g 12 -bf 2 -q:v 4
m4v_more ilme_qpel_bf2 352 288 14 '+ildct+ilme+qpel' -c:v mpeg4 -g 12 -bf 2 -q:v 4
m4v_more ilme_tff_bf1 320 240 12 '+ildct+ilme' -c:v mpeg4 -g 12 -bf 1 -q:v 3 -top 1
m4v_more ilme_p 352 288 12 '+ildct+ilme' -c:v mpeg4 -g 12 -bf 0 -q:v 4 -top 1
m4v_more ildct_bf2 352 288 12 '+ildct' -c:v mpeg4 -g 12 -bf 2 -q:v 4 -top 1

# The MPEG quantisation method (mismatch control) in P- and B-VOPs with
# half-sample motion of both rounding types, progressive, from a grainy source.
"${FF[@]}" -f lavfi -i "testsrc2=size=352x288:rate=25" -vf "noise=alls=20:allf=t:all_seed=3" -frames:v 14 \
  -pix_fmt yuv420p -threads 1 -fflags +bitexact -flags +bitexact -c:v mpeg4 -g 12 -bf 2 -mpeg_quant 1 -q:v 4 \
  -f m4v m4vmore/mpegquant_bf2.m4v
"${FF[@]}" -cpuflags 0 -idct xvid -threads 1 -i m4vmore/mpegquant_bf2.m4v -fps_mode passthrough -f rawvideo \
  -pix_fmt yuv420p m4vmore/mpegquant_bf2.yuv
echo "mpegquant_bf2 352 288 $(($(stat -c %s m4vmore/mpegquant_bf2.yuv) / (352 * 288 * 3 / 2)))" >> "$index"
printf '%s\n' ilme_p ildct_bf2 mpegquant_bf2 > m4vmore/xvid.txt

# Still black pictures with one white one, in four slices (video packets):
# B-VOPs whose macroblocks take no bits, so that a packet header names a
# macroblock well past the last one read.
"${FF[@]}" -f lavfi -i "color=c=black:s=320x240:r=30:d=2,drawbox=c=white:t=fill:enable='between(t,0.99,1.01)'" \
  -c:v mpeg4 -q:v 4 -bf 2 -g 30 -slices 4 -threads 4 -pix_fmt yuv420p -fflags +bitexact -flags +bitexact \
  -f m4v m4vmore/still_flash.m4v
"${FF[@]}" -cpuflags 0 -idct xvid -threads 1 -i m4vmore/still_flash.m4v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p \
  m4vmore/still_flash.yuv
echo "still_flash 320 240 $(($(stat -c %s m4vmore/still_flash.yuv) / (320 * 240 * 3 / 2)))" >> "$index"

avi_clip() {  # avi_clip <name> <sound 0/1> <encoder options...>
  local f=avi/$1.avi sound=$2
  shift 2
  local in=(-f lavfi -i "testsrc2=size=320x240:rate=25")
  local map=(-map 0:v)
  if [ "$sound" = 1 ]; then
    in+=(-f lavfi -i "sine=frequency=440:sample_rate=44100")
    map+=(-map 1:a -c:a libmp3lame -b:a 128k)
  fi
  "${FF[@]}" "${in[@]}" -t 1.2 "${map[@]}" -pix_fmt yuv420p -threads 1 "$@" -fflags +bitexact -flags +bitexact "$f"
  ref_probe "$f"
  ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 "$f" \
    | awk -F, 'NF >= 1 && $1 != "" { print $1 }' > "$f.times"
  "${FF[@]}" -idct xvid -threads 1 -i "$f" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$f.yuv"
}

avi_clip mpeg4_mp3 1 -c:v mpeg4 -q:v 4 -g 12 -bf 0
avi_clip mpeg4_only 0 -c:v mpeg4 -q:v 4 -g 12 -bf 0 -vtag XVID
avi_clip xvid_packed 0 -c:v libxvid -q:v 4 -g 12 -bf 2
