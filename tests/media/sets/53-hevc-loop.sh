# All-intra H.265 streams with the in-loop filters on (deblocking and sample
# adaptive offset, x265's defaults unless told otherwise), made by libx265
# from the test pattern, each with ffmpeg's own decoding next to it:
#   <file>.framemd5  the MD5 of every decoded picture (planar 4:2:0, 8 bits or
#                    10 bits little-endian), in decoding order
# Deblocking offsets are given as tC,beta. Lossless pictures exercise the
# samples the filters must keep. Picture sizes are multiples of 8 (no
# conformance window).

mkdir -p hevc_loop

# loop_es <name> <width> <height> <frames> <pix_fmt> <x265 params>
loop_es() {
  local out=hevc_loop/$1.hevc w=$2 h=$3 n=$4 fmt=$5 params=$6
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v "$n" -pix_fmt "$fmt" \
    -c:v libx265 -x265-params "log-level=error:keyint=1:$params" -f hevc "$out"
  "${FF[@]}" -i "$out" -pix_fmt "$fmt" -f framemd5 "$out.framemd5"
}

loop_es ctu16 96 64 3 yuv420p "ctu=16:min-cu-size=8:wpp=0"
loop_es ctu32_offsets 208 120 2 yuv420p "ctu=32:deblock=-2,2:wpp=0"
loop_es ctu64_offsets_high 136 72 2 yuv420p "ctu=64:deblock=3,-3:qp=40:wpp=0"
loop_es ctu32_no_sao 160 96 2 yuv420p "ctu=32:no-sao=1:qp=34"
loop_es ctu32_no_deblock 160 96 2 yuv420p "ctu=32:no-deblock=1:qp=30"
loop_es ctu64_wpp 256 192 2 yuv420p "ctu=64:wpp=1"
loop_es ctu16_slices 160 128 2 yuv420p "ctu=16:slices=4:qp=36"
loop_es ctu32_wpp_slices 200 136 2 yuv420p "ctu=32:wpp=1:slices=3:selective-sao=2"
loop_es ctu32_10bit 144 80 2 yuv420p10le "ctu=32:qp=38"
loop_es ctu16_10bit_wpp 112 96 2 yuv420p10le "ctu=16:wpp=1:deblock=-1,1"
loop_es ctu32_chroma_offsets 176 144 2 yuv420p "ctu=32:cbqpoffs=5:crqpoffs=-6:aq-mode=3:qg-size=8"
loop_es ctu64_lossless 136 72 2 yuv420p "ctu=64:lossless=1:wpp=0"
loop_es ctu32_constrained 128 96 2 yuv420p "ctu=32:constrained-intra=1:qp=32"
loop_es ctu32_qp51_10bit 96 64 2 yuv420p10le "ctu=32:qp=51"

# Lossless coding units among lossy ones with SAO on, with ffmpeg's decoding
# and the source pictures as raw planar 4:2:0 (<file>.yuv, <file>.source.yuv).
mkdir -p hevc_loop_mixed
"${FF[@]}" -f lavfi -i "testsrc2=size=128x96:rate=25" -frames:v 2 -pix_fmt yuv420p -f rawvideo \
  hevc_loop_mixed/cu_lossless.hevc.source.yuv
"${FF[@]}" -f lavfi -i "testsrc2=size=128x96:rate=25" -frames:v 2 -pix_fmt yuv420p -c:v libx265 \
  -x265-params "log-level=error:keyint=1:ctu=32:cu-lossless=1:qp=20:wpp=0:no-deblock=1" \
  -f hevc hevc_loop_mixed/cu_lossless.hevc
"${FF[@]}" -i hevc_loop_mixed/cu_lossless.hevc -f rawvideo hevc_loop_mixed/cu_lossless.hevc.yuv
"${FF[@]}" -i hevc_loop_mixed/cu_lossless.hevc -f framemd5 hevc_loop_mixed/cu_lossless.hevc.framemd5
