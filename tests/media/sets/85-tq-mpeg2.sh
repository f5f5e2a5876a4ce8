# MPEG-2 video elementary streams from the second outside encoder (mpeg2enc
# of mjpegtools) for Tansoq's MPEG-2 decoder, each with ffmpeg's decoding
# (integer transform of the vector form) as raw 4:2:0 pictures in display
# order:
#   tqmpeg2/<name>.m2v       the stream
#   tqmpeg2/<name>.m2v.yuv   ffmpeg -idct xvid decoding, rawvideo yuv420p
# tqmpeg2/index.txt lists "<name> <width> <height> <pictures>" for the tests;
# tqmpeg2/seeds/ holds short streams for the fuzz target.
# (ffmpeg's own streams of every coding tool are in the mpeg2 set.)
command -v mpeg2enc >/dev/null || { echo "85-tq-mpeg2: mpeg2enc is missing (run scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p tqmpeg2/seeds
index=tqmpeg2/index.txt
: > "$index"

# stream <name> <width> <height> <frames> [mpeg2enc options...]
stream() {
  local name=$1 w=$2 h=$3 n=$4
  shift 4
  # Interlaced encoding reads pictures marked as top field first.
  local field=(-vf "noise=alls=8:allf=t:all_seed=3")
  case " $* " in *" -I 1 "*) field=(-vf "noise=alls=8:allf=t:all_seed=3,setfield=tff" -field_order tt) ;; esac
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" "${field[@]}" \
    -frames:v "$n" -pix_fmt yuv420p -f yuv4mpegpipe "tqmpeg2/$name.y4m"
  mpeg2enc -v 0 -f 3 -b 6000 "$@" -o "tqmpeg2/$name.m2v" < "tqmpeg2/$name.y4m"
  rm -f "tqmpeg2/$name.y4m"
  "${FF[@]}" -idct xvid -threads 1 -i "tqmpeg2/$name.m2v" -f rawvideo -pix_fmt yuv420p "tqmpeg2/$name.m2v.yuv"
  local bytes
  bytes=$(stat -c %s "tqmpeg2/$name.m2v.yuv")
  echo "$name $w $h $((bytes / (w * h * 3 / 2)))" >> "$index"
}

# Progressive CIF with B pictures (mpeg2enc uses the alternate scan and the
# non-linear quantiser scale of MPEG-2 by default).
stream cif 352 288 15 -I 0 -q 5 -g 6 -G 12
# Interlaced CIF: frame pictures with field prediction and field DCT.
stream cif_interlaced 352 288 12 -I 1 -q 6
# Interlaced without B pictures and with dual-prime prediction.
stream dualprime 352 288 10 -I 1 -R 0 --dualprime-mpeg2 -q 6
# Custom quantiser matrices in the sequence header.
stream matrices 352 288 10 -I 0 -q 6 -K tmpgenc
# An odd size (not a multiple of 16 either way).
stream odd 200 120 10 -I 0 -q 4
# Standard definition, interlaced.
stream sd 720 576 4 -I 1 -q 8
# Small interlaced streams (B pictures; dual prime) whose every picture fits
# the fuzz target's inputs.
stream small_interlaced 96 64 8 -I 1 -q 10
stream small_dualprime 96 64 8 -I 1 -R 0 --dualprime-mpeg2 -q 10

for s in small_interlaced small_dualprime cif; do
  head -c 8000 "tqmpeg2/$s.m2v" > "tqmpeg2/seeds/$s.m2v"
done
