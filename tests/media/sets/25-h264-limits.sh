# H.264 streams at the edges of what the decoder takes, each with ffmpeg's
# decoding (<file>.framemd5):
# - pictures of a few hundred slices each, as network cameras and streamers
#   write them (slices of a bounded byte size): 1080p in the arithmetic mode
#   and 720p in the variable-length mode, up to about 300 slices a picture;
# - an interlaced stream coded with macroblock-adaptive frame/field pairs,
#   which the decoder refuses as not supported (mbaff/, no reference decoding).

rm -rf h264limits
mkdir -p h264limits/mbaff

# limits_es <out.264> <width> <height> <frames> [x264 options...]
limits_es() {
  local out=$1 w=$2 h=$3 n=$4
  shift 4
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25,noise=alls=8:allf=t" -frames:v "$n" \
    -pix_fmt yuv420p -f yuv4mpegpipe - \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m "$@" -o "$out" - 2>"$out.log" \
    || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
}

limits_es h264limits/cabac_1080p_small_slices.264 1920 1080 3 --profile high --preset veryfast \
  --bframes 1 --ref 2 --slice-max-size 600
limits_es h264limits/cavlc_720p_small_slices.264 1280 720 3 --profile main --no-cabac --preset veryfast \
  --bframes 1 --ref 2 --slice-max-size 300
limits_es h264limits/mbaff/mbaff.264 176 144 4 --profile main --tff --preset veryfast

for f in h264limits/*.264; do
  ref_video "$f"
done
