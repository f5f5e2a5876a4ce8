# MPEG-2 video elementary streams from ffmpeg's encoder, each with ffmpeg's
# own decoding (integer transform of the vector form) as raw 4:2:0 pictures
# in display order:
#   mpeg2/<name>.m2v       the stream
#   mpeg2/<name>.m2v.yuv   ffmpeg -idct xvid decoding, rawvideo yuv420p
# mpeg2/index.txt lists "<name> <width> <height> <pictures>" for the tests;
# mpeg2/seeds/ holds short streams for the fuzz target.
mkdir -p mpeg2/seeds
index=mpeg2/index.txt
: > "$index"

BE=(-fflags +bitexact -flags +bitexact)

# stream <name> <width> <height> <frames> [encoder options...]
stream() {
  local name=$1 w=$2 h=$3 n=$4
  shift 4
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -vf "noise=alls=8:allf=t:all_seed=3" \
    -frames:v "$n" -pix_fmt yuv420p -c:v mpeg2video -threads 1 "$@" "${BE[@]}" -f mpeg2video "mpeg2/$name.m2v"
  "${FF[@]}" -idct xvid -threads 1 -i "mpeg2/$name.m2v" -f rawvideo -pix_fmt yuv420p "mpeg2/$name.m2v.yuv"
  local bytes
  bytes=$(stat -c %s "mpeg2/$name.m2v.yuv")
  echo "$name $w $h $((bytes / (w * h * 3 / 2)))" >> "$index"
}

stream intra 176 144 6 -g 1 -qscale:v 4
stream ipb 176 144 14 -g 12 -bf 2 -qscale:v 5
stream ipb_rate 320 240 20 -g 15 -bf 2 -b:v 600k
stream interlaced 320 240 12 -g 12 -bf 2 -flags +ildct+ilme -top 1 -qscale:v 4
stream interlaced_bff 320 240 8 -g 8 -bf 1 -flags +ildct+ilme -top 0 -qscale:v 6
stream altscan 176 144 10 -g 10 -bf 2 -alternate_scan 1 -intra_vlc 1 -non_linear_quant 1 -qmax 28 -qscale:v 6
stream dc8 176 144 4 -g 4 -dc 8 -qscale:v 3
stream dc9 176 144 4 -g 4 -dc 9 -qscale:v 3
stream dc10 176 144 4 -g 4 -dc 10 -bf 1 -qscale:v 2
stream matrices 176 144 8 -g 8 -bf 2 -qscale:v 5 \
  -intra_matrix "8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,56,69,90" \
  -inter_matrix "16,18,20,22,24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34,22,24,26,28,30,32,34,36,24,26,28,30,32,34,36,38,26,28,30,32,34,36,38,40,28,30,32,34,36,38,40,42,30,32,34,36,38,40,42,44"
stream odd 200 120 6 -g 6 -bf 2 -qscale:v 4
# Standard definition, interlaced: the facade deinterlaces such pictures.
stream sd_interlaced 720 576 4 -g 4 -bf 1 -flags +ildct+ilme -top 1 -qscale:v 6
stream fine 176 144 6 -g 6 -bf 2 -qscale:v 1 -qmin 1

for s in intra ipb altscan; do
  head -c 6000 "mpeg2/$s.m2v" > "mpeg2/seeds/$s.m2v"
done
