# H.265 streams of 16x16 coding tree blocks with deblocking and SAO both on
# (x265's defaults otherwise, wavefront rows included), made by the x265
# program from the test pattern, each with:
#   <file>.framemd5        ffmpeg's MD5 of every decoded picture, in output order
#   <file>.recon.framemd5  the MD5 of every picture the encoder reconstructed
#                          (its reference pictures), in output order
# At this CTB size a chroma CTB is 8x8, and the SAO edge offset of its last
# column on its last row (or of the row above it) compares with the first
# sample of the next CTB on the rows at the horizontal edge below. The
# encoder takes that sample deblocked; ffmpeg's decoding takes it before the
# edge is filtered, so its pictures differ there by up to the SAO offset, and
# the difference is carried on into the pictures predicted from them. One
# stream has coding units down to 8x8, the other four slices that do not
# filter across their boundaries.
mkdir -p hevc_ctu16

# ctu16_es <name> <width> <height> <frames> <x265 options...>
ctu16_es() {
  local out=hevc_ctu16/$1.hevc w=$2 h=$3 n=$4
  shift 4
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v "$n" -pix_fmt yuv420p "$out.y4m"
  x265 --log-level error --no-progress --frame-threads 1 --input "$out.y4m" --recon "$out.recon.yuv" \
    --ctu 16 "$@" -o "$out"
  "${FF[@]}" -i "$out" -pix_fmt yuv420p -f framemd5 "$out.framemd5"
  "${FF[@]}" -f rawvideo -pix_fmt yuv420p -s "${w}x${h}" -i "$out.recon.yuv" -f framemd5 "$out.recon.framemd5"
  rm -f "$out.y4m" "$out.recon.yuv"
}

ctu16_es min_cu8 416 240 6 --min-cu-size 8
ctu16_es slices4 416 240 10 --slices 4

# Streams whose coded size is larger than their picture (x265 pads to whole
# coding units; the conformance window crops 6 columns and 2 rows), 8 and 10
# bits, with ffmpeg's MD5 of every cropped picture (<file>.framemd5).
mkdir -p hevc_crop

# crop_es <name> <width> <height> <pix_fmt>
crop_es() {
  local out=hevc_crop/$1.hevc
  "${FF[@]}" -f lavfi -i "testsrc2=size=$2x$3:rate=25" -frames:v 3 -pix_fmt "$4" -c:v libx265 \
    -x265-params "log-level=error:frame-threads=1:ctu=32:bframes=1" -f hevc "$out"
  "${FF[@]}" -i "$out" -pix_fmt "$4" -f framemd5 "$out.framemd5"
}

crop_es window_8bit 210 118 yuv420p
crop_es window_10bit 210 118 yuv420p10le
