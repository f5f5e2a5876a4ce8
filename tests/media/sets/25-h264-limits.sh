# H.264 streams at the edges of what the decoder takes, each with ffmpeg's
# decoding (<file>.framemd5):
# - pictures of a few hundred slices each, as network cameras and streamers
#   write them (slices of a bounded byte size): 1080p in the arithmetic mode
#   and 720p in the variable-length mode, up to about 300 slices a picture;
# - streams that start a new sequence at an IDR picture in mid-stream: a
#   128x96 stream followed by a 352x288 one, and a stream of 3 reference
#   frames followed by one of 16 (each also in MP4 for the session);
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
# joined <name> <first.mkv> <second.mkv>: the two streams one after the other,
# as Annex B (<name>.264) and in MP4 (<name>.mp4, for the session: each part
# keeps its parameter sets, the second part's times follow the first's).
joined() {
  local name=$1 a=$2 b=$3
  for part in "$a" "$b"; do
    "${FF[@]}" -i "$part" -c copy -bsf:v h264_mp4toannexb -fflags +bitexact "${part%.mkv}.264"
  done
  cat "${a%.mkv}.264" "${b%.mkv}.264" > "$name.264"
  printf "file '%s'\nfile '%s'\n" "$PWD/$a" "$PWD/$b" > "$name.list"
  "${FF[@]}" -f concat -safe 0 -i "$name.list" -c copy -fflags +bitexact -flags +bitexact "$name.mp4"
  rm -f "$a" "$b" "${a%.mkv}.264" "${b%.mkv}.264" "$name.list"
}
limits_es h264limits/part_small.mkv 128 96 24 --profile main --bframes 2 --ref 3 --keyint 12
limits_es h264limits/part_large.mkv 352 288 24 --profile high --bframes 2 --ref 3 --keyint 12
joined h264limits/joined_sizes h264limits/part_small.mkv h264limits/part_large.mkv
limits_es h264limits/part_refs3.mkv 176 144 48 --profile main --bframes 2 --ref 3 --keyint 48
limits_es h264limits/part_refs16.mkv 176 144 48 --profile high --bframes 2 --ref 16 --keyint 48
joined h264limits/joined_refs h264limits/part_refs3.mkv h264limits/part_refs16.mkv

limits_es h264limits/mbaff/mbaff.264 176 144 4 --profile main --tff --preset veryfast

for f in h264limits/*.264; do
  ref_video "$f"
done
# The second part of joined_sizes keeps its own size in the reference
# (ffmpeg would scale it to the first part's).
"${FF[@]}" -i h264limits/joined_sizes.264 -map 0:v:0 -fps_mode passthrough -autoscale 0 -pix_fmt yuv420p \
  -f framemd5 h264limits/joined_sizes.264.framemd5
