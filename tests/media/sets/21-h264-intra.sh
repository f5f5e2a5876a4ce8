# All-intra H.264 streams in the variable-length-code mode, without the
# deblocking filter, for the macroblock layer and reconstruction of the H.264
# decoder, each with ffmpeg's decoding (<file>.framemd5):
# - Baseline, Main and High (8x8 transform) pictures with several slices, sizes
#   that are not multiples of 16, constrained intra prediction and varying
#   macroblock QPs (adaptive quantisation, a chroma QP offset);
# - every QP from 0 to 51 with flat scaling, and from 3 to 51 with the JVT
#   scaling matrices: one picture per QP, the streams of one x264 run each
#   joined into one file;
# - one 1080p picture pair.
# Noise on the test pattern gives large levels at low QPs (the long level
# codes). Tiny streams in seeds/ seed the slice-data fuzz target.

mkdir -p h264intra/seeds

# The test pattern with temporal noise of the given strength, as Y4M on stdout.
#   noisy_y4m <width> <height> <frames> <noise>
noisy_y4m() {
  "${FF[@]}" -f lavfi -i "testsrc2=size=$1x$2:rate=25,noise=alls=$4:allf=t" -frames:v "$3" \
    -pix_fmt yuv420p -f yuv4mpegpipe -
}

# intra_x264 <out.264> [x264 options...]: the Y4M pictures on stdin, all intra,
# without the deblocking filter.
intra_x264() {
  local out=$1
  shift
  x264 --quiet --no-progress --threads 1 --demuxer y4m --keyint 1 --no-deblock "$@" -o "$out" - \
    2>"$out.log" || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
}

# intra_es <out.264> <width> <height> <frames> <noise> [x264 options...]
intra_es() {
  local out=$1 w=$2 h=$3 n=$4 noise=$5
  shift 5
  noisy_y4m "$w" "$h" "$n" "$noise" | intra_x264 "$out" "$@"
}

# qp_sweep <out.264> <first QP> [x264 options...]: one picture at each QP
# from the first to 51, one x264 run each (--ipratio 1: an I picture takes the
# constant QP as it is). The picture is made once and coded by every run.
qp_sweep() {
  local out=$1 first=$2 q
  shift 2
  noisy_y4m 64 48 1 40 > "$out.y4m"
  : > "$out"
  for q in $(seq "$first" 51); do
    intra_x264 "$out.one" "$@" --qp "$q" --ipratio 1 < "$out.y4m"
    cat "$out.one" >> "$out"
  done
  rm -f "$out.one" "$out.y4m"
}

intra_es h264intra/base_cif_slices.264   352 288 4  0 --profile baseline --slices 5
intra_es h264intra/base_odd_ci.264       200 150 3 20 --profile baseline --constrained-intra --slices 3
intra_es h264intra/main_aq.264           320 240 3 30 --profile main --no-cabac --crf 18 --aq-mode 2 \
  --chroma-qp-offset -3
intra_es h264intra/high_8x8_odd.264      318 238 3 10 --profile high --no-cabac --8x8dct --slices 2
intra_es h264intra/high_cqm.264          176 144 3 30 --profile high --no-cabac --8x8dct --cqm jvt --crf 16
intra_es h264intra/high_1080p.264       1920 1080 2 30 --profile high --no-cabac --8x8dct --slices 4
# x264's constant QP 0 is lossless coding, so the QP 0 picture comes from a
# constant-quality run held at QP 0; with the JVT matrices x264 goes down to 3.
qp_sweep h264intra/qp_all.264 1 --profile baseline
intra_es h264intra/qp0.one 64 48 1 40 --profile high --no-cabac --8x8dct --crf 5 --qpmin 0 --qpmax 0
cat h264intra/qp0.one >> h264intra/qp_all.264
rm -f h264intra/qp0.one
qp_sweep h264intra/qp_high_cqm.264 3 --profile high --no-cabac --8x8dct --cqm jvt

intra_es h264intra/seeds/base.264         64  48 2 20 --profile baseline --slices 2
intra_es h264intra/seeds/high_cqm.264     48  32 2 20 --profile high --no-cabac --8x8dct --cqm jvt --qp 20

for f in h264intra/*.264; do
  ref_video "$f"
done
