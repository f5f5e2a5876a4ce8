# Interlaced sources of Tansoq's deinterlacing: a zoom into the Mandelbrot
# set at 50 pictures a second (smooth detail that moves everywhere), woven
# two by two into frames of 25 a second (the top field of one picture with
# the bottom field of the next), so that every frame combs. Into tqdeint/:
#   mpeg2_tff.ts    MPEG-2 video 720x576, 16 frames coded interlaced (field
#                   DCT and field prediction, top field first) in ffmpeg's
#                   transport stream
#   avcold_tff.264  the same kind of frames at 704x576 as an x264 stream
#                   within what the older H.264 camera packets carry (one
#                   slice a picture, one reference, 16x16 inter partitions,
#                   constant QP, no chroma QP offset), coded as frames; the
#                   tests turn it into camera packets of an own block stream
mkdir -p tqdeint

woven() {  # woven <width> <height>: 16 woven frames as a Y4M stream on stdout (marked as
           # frames: the encoders are told how to code them)
  "${FF[@]}" -f lavfi -i "mandelbrot=size=$1x$2:rate=50" -vf "tinterlace=interleave_top,setfield=prog" \
    -frames:v 16 -pix_fmt yuv420p -f yuv4mpegpipe -
}

woven 720 576 | "${FF[@]}" -f yuv4mpegpipe -i - -c:v mpeg2video -threads 1 -flags +ilme+ildct+bitexact -top 1 -g 8 \
  -bf 0 -q:v 3 -fflags +bitexact -f mpegts tqdeint/mpeg2_tff.ts

woven 704 576 | x264 --quiet --no-progress --threads 1 --demuxer y4m --no-psy --aq-mode 0 --chroma-qp-offset 0 \
  --ref 1 --no-8x8dct --no-weightb --weightp 0 --scenecut 0 --profile baseline --keyint 100 \
  --partitions i4x4 --qp 24 --ipratio 1 -o tqdeint/avcold_tff.264 - 2>tqdeint/avcold_tff.log \
  || { cat tqdeint/avcold_tff.log >&2; exit 1; }
rm -f tqdeint/avcold_tff.log
