# Streams of the older camera H.264 decoder's outside truth: x264 streams in
# the variable-length-code mode restricted to what the camera packets carry
# (one slice a picture, one reference, 16x16 inter partitions, constant QP,
# no chroma QP offset), each with ffmpeg's decoding as raw I420 pictures in
# display order (<file>.yuv). The tests turn each stream into camera packets.
# Noise on the test pattern gives large levels and many coded blocks.

mkdir -p avcold/seeds

# avcold_es <out.264> <width> <height> <frames> <noise> [x264 options...]
avcold_es() {
  local out=$1 w=$2 h=$3 n=$4 noise=$5
  shift 5
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25,noise=alls=${noise}:allf=t" -frames:v "$n" \
    -pix_fmt yuv420p -f yuv4mpegpipe - \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m --no-psy --aq-mode 0 --chroma-qp-offset 0 \
        --ref 1 --no-8x8dct --no-weightb --weightp 0 --scenecut 0 "$@" -o "$out" - 2>"$out.log" \
    || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
  "${FF[@]}" -i "$out" -pix_fmt yuv420p -f rawvideo "$out.yuv"
}

# All intra: 4x4 and 16x16 prediction, every chroma mode, QPs from low to high
# (low enough for long level codes, not so low that x264 picks I_PCM, which the
# camera syntax does not carry).
avcold_es avcold/intra_q16.264 176 144 2 16 --profile baseline --keyint 1 --qp 16 --ipratio 1
avcold_es avcold/intra_q30.264 160 96 2 10 --profile baseline --keyint 1 --qp 30 --ipratio 1
# P pictures with the loop filter: skip runs, intra macroblocks in P pictures,
# vectors pointing outside the picture (fast pan), a stronger filter offset-free QP.
avcold_es avcold/inter.264 176 144 12 8 --profile baseline --keyint 100 --partitions i4x4 --qp 28 \
  --ipratio 1 --me umh --merange 48
avcold_es avcold/inter_q40.264 128 80 8 0 --profile baseline --keyint 100 --partitions i4x4 --qp 40 \
  --ipratio 1
# A height that is not a multiple of 16: the decoder crops its pictures.
avcold_es avcold/crop.264 176 136 4 8 --profile baseline --keyint 100 --partitions i4x4 --qp 30 --ipratio 1
# B pictures with temporal direct prediction: one P then two B pictures. The
# camera packets never filter B pictures, so this stream goes without the loop
# filter, at a QP where filtering the I pictures changes nothing.
avcold_es avcold/bframes.264 176 144 10 4 --profile main --no-cabac --keyint 100 --partitions i4x4 \
  --qp 14 --ipratio 1 --pbratio 1 --bframes 2 --b-adapt 0 --b-pyramid none --direct temporal --no-deblock

# Tiny stream whose camera packets seed the fuzz targets.
avcold_es avcold/seeds/small.264 48 32 3 10 --profile baseline --keyint 100 --partitions i4x4 --qp 30 \
  --ipratio 1
