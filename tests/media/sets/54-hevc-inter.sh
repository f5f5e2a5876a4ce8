# H.265 streams with P and B pictures, made by libx265 from the test pattern
# (in-loop filters on, x265's defaults unless told otherwise), each with
# ffmpeg's own decoding next to it:
#   <file>.framemd5  the MD5 of every decoded picture (planar 4:2:0, 8 bits or
#                    10 bits little-endian), in output order
# The streams cover P-only and pyramid B groups, several references,
# rectangular and asymmetric partitions, merge lists of one to five
# candidates, temporal vector prediction on and off, explicit weighted
# prediction over a fade, scaling lists, slices with wavefront rows, a long
# open group of pictures, lossless coding, and a window panning over a larger
# pattern so that vectors point outside the picture. Picture sizes are
# multiples of 8 (no conformance window).

mkdir -p hevc_inter

# inter_es <name> <source width> <source height> <frames> <pix_fmt> <filter> <x265 params>
inter_es() {
  local out=hevc_inter/$1.hevc w=$2 h=$3 n=$4 fmt=$5 vf=$6 params=$7
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v "$n" -vf "$vf" -pix_fmt "$fmt" \
    -c:v libx265 -x265-params "log-level=error:frame-threads=1:$params" -f hevc "$out"
  "${FF[@]}" -i "$out" -pix_fmt "$fmt" -f framemd5 "$out.framemd5"
}

inter_es p_refs 208 120 12 yuv420p null "bframes=0:ref=3:rect=1:ctu=32:wpp=0"
inter_es b_pyramid 192 128 17 yuv420p null "bframes=4:b-pyramid=1:ref=4:rect=1:amp=1:ctu=32"
inter_es weighted 176 144 16 yuv420p "fade=t=in:st=0:d=0.56" \
  "bframes=3:weightp=1:weightb=1:ref=3:ctu=16:wpp=0"
inter_es amp_merge5 256 160 12 yuv420p null "bframes=3:rect=1:amp=1:max-merge=5:tu-inter-depth=3:ctu=32:me=star:subme=7"
inter_es merge1_no_tmvp 168 96 12 yuv420p null "bframes=2:max-merge=1:no-temporal-mvp=1:ctu=16:min-cu-size=8"
inter_es ten_bit 144 96 12 yuv420p10le null "bframes=3:weightp=1:rect=1:ctu=32:deblock=-1,1"
inter_es slices_wpp 240 160 10 yuv420p null "bframes=2:slices=4:wpp=1:ctu=16:ref=2"
inter_es long_gop 128 72 40 yuv420p null "keyint=24:min-keyint=24:open-gop=1:bframes=3:ref=5:ctu=16:min-cu-size=8"
inter_es scaling_tskip 160 96 10 yuv420p null "bframes=2:scaling-list=default:tskip=1:rdoq-level=2:signhide=1:ctu=32:wpp=0"
inter_es lossless 96 64 6 yuv420p null "bframes=2:lossless=1:ctu=32:wpp=0"
inter_es pan_edges 400 224 12 yuv420p "crop=192:112:'min(t*300,200)':'min(t*150,100)'" \
  "bframes=2:merange=92:ctu=64:rect=1:amp=1:wpp=0"

# Streams made by the x265 program from the same pattern, with the encoder's
# own reconstruction next to them:
#   <file>.recon.framemd5  the MD5 of every picture the encoder reconstructed
#                          (its reference pictures), in output order
# In these, SAO at the last chroma column of a 16x16 CTB compares a sample
# with one of the next CTB that the horizontal edge below them changes: the
# encoder (and the standard) reads it deblocked, ffmpeg's decoding reads it
# before that edge is filtered, so the two MD5 lists differ there.
# recon_es <name> <width> <height> <frames> <filter> <x265 options...>
recon_es() {
  local out=hevc_inter/$1.hevc w=$2 h=$3 n=$4 vf=$5
  shift 5
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v "$n" -vf "$vf" -pix_fmt yuv420p "$out.y4m"
  x265 --log-level error --no-progress --frame-threads 1 --input "$out.y4m" --recon "$out.recon.yuv" "$@" -o "$out"
  "${FF[@]}" -i "$out" -pix_fmt yuv420p -f framemd5 "$out.framemd5"
  "${FF[@]}" -f rawvideo -pix_fmt yuv420p -s "${w}x${h}" -i "$out.recon.yuv" -f framemd5 "$out.recon.framemd5"
  rm -f "$out.y4m" "$out.recon.yuv"
}

recon_es sao_corner_fade 176 144 16 "fade=t=in:st=0:d=0.56,eq=saturation=1.3" \
  --bframes 3 --weightp --weightb --ref 3 --ctu 16 --no-wpp
recon_es sao_corner_merge1 160 96 12 null --bframes 2 --max-merge 1 --no-temporal-mvp --ctu 16 --min-cu-size 8

# A short inter stream for the fuzz target (whole streams through the decoder),
# a few pictures of four CTBs.
mkdir -p hevc_inter/seeds
"${FF[@]}" -f lavfi -i "testsrc2=size=32x32:rate=25" -frames:v 4 -pix_fmt yuv420p -c:v libx265 \
  -x265-params "log-level=error:frame-threads=1:bframes=2:weightp=1:rect=1:amp=1:ctu=16:ref=2" \
  -f hevc hevc_inter/seeds/inter.hevc
