# All-intra H.265 streams for the H.265 decoder's slice data decoding, made by
# libx265 from the test pattern without loop filters, each with ffmpeg's own
# decoding next to it:
#   <file>.framemd5  the MD5 of every decoded picture (planar 4:2:0, 8 bits or
#                    10 bits little-endian), in decoding order
# x265 turns wavefront rows on unless told otherwise (and needs them for
# several slices). Picture sizes are multiples of 8, so that no conformance window crops them.

mkdir -p hevc_intra

# intra_es <name> <width> <height> <frames> <pix_fmt> <x265 params>
# libx265 crashes on several slices when it runs without its thread pool
# (it then turns wavefront rows off); on a busy machine the pool can fail to
# start now and then, so an encode that fails is made once more.
intra_es() {
  local out=hevc_intra/$1.hevc w=$2 h=$3 n=$4 fmt=$5 params=$6
  local encode=("${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v "$n" -pix_fmt "$fmt"
    -c:v libx265 -x265-params "log-level=error:keyint=1:no-deblock=1:no-sao=1:$params" -f hevc "$out")
  "${encode[@]}" || { echo "intra_es: libx265 failed on $1, made once more" >&2; "${encode[@]}"; }
  "${FF[@]}" -i "$out" -pix_fmt "$fmt" -f framemd5 "$out.framemd5"
}

intra_es ctu16 96 64 3 yuv420p "ctu=16:min-cu-size=8:wpp=0"
intra_es ctu32_tskip_signhide 208 120 3 yuv420p "ctu=32:tskip=1:signhide=1:rdoq-level=2:wpp=0"
intra_es ctu64_lossless 136 72 2 yuv420p "ctu=64:lossless=1:wpp=0"
intra_es ctu32_constrained 128 96 2 yuv420p "ctu=32:constrained-intra=1:signhide=0"
intra_es ctu32_scaling 160 96 2 yuv420p "ctu=32:scaling-list=default:wpp=0"
intra_es ctu64_wpp 256 192 2 yuv420p "ctu=64:wpp=1"
intra_es ctu16_slices 160 128 2 yuv420p "ctu=16:slices=4"
intra_es ctu32_wpp_slices 200 136 2 yuv420p "ctu=32:wpp=1:slices=3"
intra_es ctu32_10bit 144 80 2 yuv420p10le "ctu=32:tskip=1"
intra_es ctu16_10bit_wpp 112 96 2 yuv420p10le "ctu=16:wpp=1:scaling-list=default"
# Chroma QP offsets with 8x8 quantisation groups, deep 4x4 transform trees,
# and the extremes of the QP range.
intra_es ctu32_chroma_offsets 176 144 2 yuv420p "ctu=32:cbqpoffs=5:crqpoffs=-6:aq-mode=3:qg-size=8"
intra_es ctu64_deep_tu 176 144 2 yuv420p "ctu=64:tu-intra-depth=3:max-tu-size=8:wpp=0"
intra_es ctu16_qp2 96 64 2 yuv420p "ctu=16:qp=2"
intra_es ctu32_qp51_10bit 96 64 2 yuv420p10le "ctu=32:qp=51:signhide=1"

# Tiny streams that seed the fuzz target's slice data: wavefront rows with two
# slices, transform skip and sign hiding; lossless 10 bits.
mkdir -p hevc_intra/seeds
"${FF[@]}" -f lavfi -i "testsrc2=size=32x32:rate=25" -frames:v 2 -pix_fmt yuv420p -c:v libx265 \
  -x265-params "log-level=error:keyint=1:no-deblock=1:no-sao=1:ctu=16:slices=2:tskip=1:signhide=1" \
  -f hevc hevc_intra/seeds/wpp_slices.hevc
"${FF[@]}" -f lavfi -i "testsrc2=size=48x32:rate=25" -frames:v 1 -pix_fmt yuv420p10le -c:v libx265 \
  -x265-params "log-level=error:keyint=1:no-deblock=1:no-sao=1:ctu=16:lossless=1:wpp=0" \
  -f hevc hevc_intra/seeds/lossless10.hevc
