# All-intra H.264 streams with the deblocking filter on, in both entropy
# modes, for the arithmetic decoding and the deblocking of the H.264 decoder,
# each with ffmpeg's decoding (<file>.framemd5):
# - Main and High (8x8 transform) arithmetic-coded pictures with several
#   slices (some starting in mid-row), sizes that are not multiples of 16,
#   constrained intra prediction, the JVT scaling matrices and varying
#   macroblock QPs with a chroma QP offset;
# - both entropy modes with the default filter, with the offsets -3:-3 and
#   3:3, and with disable_deblocking_filter_idc 2 (x264's sliced threads
#   filter each slice on its own);
# - every QP from 0 to 51 in the arithmetic mode, filter on: one picture per
#   QP, the streams of one x264 run each joined into one file;
# - one 1080p picture pair.
# Tiny streams in seeds/ seed the arithmetic-mode fuzz target.

mkdir -p h264cabac/seeds

# The test pattern with temporal noise of the given strength, as Y4M on stdout.
#   noise_y4m <width> <height> <frames> <noise>
noise_y4m() {
  "${FF[@]}" -f lavfi -i "testsrc2=size=$1x$2:rate=25,noise=alls=$4:allf=t" -frames:v "$3" \
    -pix_fmt yuv420p -f yuv4mpegpipe -
}

# deblock_x264 <out.264> [x264 options...]: the Y4M pictures on stdin, all intra.
deblock_x264() {
  local out=$1
  shift
  x264 --quiet --no-progress --demuxer y4m --keyint 1 "$@" -o "$out" - 2>"$out.log" \
    || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
}

# deblock_es <out.264> <width> <height> <frames> <noise> [x264 options...]
deblock_es() {
  local out=$1 w=$2 h=$3 n=$4 noise=$5
  shift 5
  noise_y4m "$w" "$h" "$n" "$noise" | deblock_x264 "$out" "$@"
}

deblock_es h264cabac/main_slices.264     352 288 3 20 --threads 1 --profile main --slices 3
deblock_es h264cabac/main_ci_midrow.264  200 150 3 20 --threads 1 --profile main --constrained-intra \
  --slice-max-mbs 37
deblock_es h264cabac/high_8x8_odd.264    318 238 3 10 --threads 1 --profile high --8x8dct --slices 2
deblock_es h264cabac/high_cqm.264        176 144 3 30 --threads 1 --profile high --8x8dct --cqm jvt --crf 16
deblock_es h264cabac/high_aq.264         320 240 3 30 --threads 1 --profile high --8x8dct --crf 18 --aq-mode 2 \
  --chroma-qp-offset -3
deblock_es h264cabac/high_1080p.264     1920 1080 2 30 --threads 1 --profile high --8x8dct --slices 4

# Filter offsets and slice-by-slice filtering, arithmetic and variable-length
# codes.
for mode in cabac cavlc; do
  entropy=()
  [ "$mode" = cavlc ] && entropy=(--no-cabac)
  deblock_es "h264cabac/${mode}_offsets_m3.264" 176 144 2 20 --threads 1 --profile high --8x8dct \
    "${entropy[@]}" --deblock -3:-3
  deblock_es "h264cabac/${mode}_offsets_p3.264" 176 144 2 20 --threads 1 --profile high --8x8dct \
    "${entropy[@]}" --deblock 3:3 --aq-mode 2
  deblock_es "h264cabac/${mode}_slice_filter.264" 176 144 2 20 --profile high --8x8dct "${entropy[@]}" \
    --sliced-threads --threads 4 --slice-max-mbs 30
done

# One picture at each QP from 1 to 51, then QP 0 from a constant-quality run
# held there. The picture is made once and coded by every run.
noise_y4m 64 48 1 40 > h264cabac/qp.y4m
: > h264cabac/qp_all.264
for q in $(seq 1 51); do
  deblock_x264 h264cabac/qp.one --threads 1 --profile high --8x8dct --qp "$q" --ipratio 1 < h264cabac/qp.y4m
  cat h264cabac/qp.one >> h264cabac/qp_all.264
done
deblock_x264 h264cabac/qp.one --threads 1 --profile high --8x8dct --crf 5 --qpmin 0 --qpmax 0 < h264cabac/qp.y4m
cat h264cabac/qp.one >> h264cabac/qp_all.264
rm -f h264cabac/qp.one h264cabac/qp.y4m

deblock_es h264cabac/seeds/main.264  64 48 2 20 --threads 1 --profile main --slices 2
deblock_es h264cabac/seeds/high.264  48 32 2 20 --threads 1 --profile high --8x8dct --cqm jvt --qp 20

for f in h264cabac/*.264; do
  ref_video "$f"
done
