# An MPEG-4 visual stream from ffmpeg's mpeg4 encoder under rate control
# (H.263 quantiser down to 2, half-sample motion, two B-VOPs, one I-VOP),
# grainy so that most blocks carry many coefficients, with ffmpeg's decoding
# by its portable xvid inverse DCT (-cpuflags 0 -idct xvid): ffmpeg's SSE2
# version of that transform rounds a rare sample of such blocks one unit off
# its own portable and MMX versions, and that unit travels along the
# predictions until the next I-VOP.
#   m4vrate/<name>.m4v   the elementary stream
#   m4vrate/<name>.yuv   the decoding of every picture in display order, raw I420
#   m4vrate/index.txt    "<name> <width> <height> <pictures>"
mkdir -p m4vrate
: > m4vrate/index.txt
"${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -vf "noise=alls=12:allf=t:all_seed=5" -frames:v 60 \
  -pix_fmt yuv420p -threads 1 -fflags +bitexact -flags +bitexact -c:v mpeg4 -b:v 400k -g 250 -bf 2 \
  -f m4v m4vrate/rate_bf2.m4v
"${FF[@]}" -cpuflags 0 -idct xvid -threads 1 -i m4vrate/rate_bf2.m4v -fps_mode passthrough -f rawvideo \
  -pix_fmt yuv420p m4vrate/rate_bf2.yuv
size=$(stat -c %s m4vrate/rate_bf2.yuv)
echo "rate_bf2 320 240 $((size / (320 * 240 * 3 / 2)))" >> m4vrate/index.txt
