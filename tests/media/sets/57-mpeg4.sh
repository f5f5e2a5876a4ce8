# MPEG-4 visual streams from ffmpeg's mpeg4 encoder and from libxvid (when
# this ffmpeg has it), as raw elementary streams (.m4v), each with ffmpeg's
# decoding of every picture in display order as raw I420 (.yuv), by its
# portable xvid inverse DCT (-cpuflags 0 -idct xvid): its SSE2 version rounds
# a rare sample one unit off the portable and MMX versions.
# m4v/index.txt lists "<name> <width> <height> <pictures>" for the tests
# (the pictures ffmpeg gave);
# m4v/seeds/ holds small streams for the fuzz target.
mkdir -p m4v/seeds
index=m4v/index.txt
: > "$index"

m4v() {  # m4v <name> <width> <height> <pictures> <codec flags> <encoder options...>
  local name=$1 w=$2 h=$3 n=$4 flags=$5
  shift 5
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x$h:rate=25" -vf "noise=alls=6:allf=t:all_seed=3" -frames:v "$n" \
    -pix_fmt yuv420p -threads 1 -fflags +bitexact -flags "+bitexact$flags" "$@" -f m4v "m4v/$name.m4v"
  "${FF[@]}" -cpuflags 0 -idct xvid -threads 1 -i "m4v/$name.m4v" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p \
    "m4v/$name.yuv"
  # Packed streams hold placeholders that give no picture: count what came out.
  local size
  size=$(stat -c %s "m4v/$name.yuv")
  echo "$name $w $h $((size / (w * h + 2 * (w / 2) * (h / 2))))" >> "$index"
}

m4v intra_q4 176 144 4 '' -c:v mpeg4 -g 1 -q:v 4
m4v intra_q20_acpred 352 288 3 '' -c:v mpeg4 -g 1 -q:v 20
m4v ip_q5 352 288 12 '' -c:v mpeg4 -g 6 -bf 0 -q:v 5
m4v ip_4mv_q3 320 240 12 '+mv4' -c:v mpeg4 -g 12 -bf 0 -q:v 3
m4v ip_mpegquant 352 288 10 '' -c:v mpeg4 -g 10 -bf 0 -mpeg_quant 1 -q:v 6
m4v ip_matrices 176 144 10 '' -c:v mpeg4 -g 10 -bf 0 -mpeg_quant 1 -q:v 4 \
  -intra_matrix 8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,56,69,83 \
  -inter_matrix 16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,24,26,27,20,21,22,23,25,26,27,28,21,22,23,24,26,27,28,30,22,23,24,26,27,28,30,31,23,24,25,27,28,30,31,40
m4v ip_odd 200 150 10 '' -c:v mpeg4 -g 10 -bf 0 -q:v 4
m4v ipb_odd 200 150 10 '' -c:v mpeg4 -g 10 -bf 2 -q:v 4
m4v ip_packets 352 288 10 '' -c:v mpeg4 -g 10 -bf 0 -q:v 4 -ps 200
m4v ipb_bf2 352 288 14 '' -c:v mpeg4 -g 12 -bf 2 -q:v 4
m4v ipb_qpel 352 288 12 '+qpel+mv4' -c:v mpeg4 -g 12 -bf 2 -q:v 4
m4v ip_qpel_4mv 320 240 10 '+qpel+mv4' -c:v mpeg4 -g 12 -bf 0 -q:v 3
m4v ildct 352 288 8 '+ildct' -c:v mpeg4 -g 8 -bf 0 -q:v 4
m4v ilme 352 288 8 '+ildct+ilme' -c:v mpeg4 -g 8 -bf 0 -q:v 4
if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libxvid; then
  m4v xvid_ipb 352 288 14 '' -c:v libxvid -g 12 -bf 2 -q:v 4
fi

# Seeds: the first pictures of two streams.
head -c 4000 m4v/ip_4mv_q3.m4v > m4v/seeds/ip_4mv.m4v
head -c 5000 m4v/ipb_qpel.m4v > m4v/seeds/ipb_qpel.m4v
