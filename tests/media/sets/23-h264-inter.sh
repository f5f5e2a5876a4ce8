# P and B pictures for the inter prediction of the H.264 decoder, each with
# ffmpeg's decoding (<file>.framemd5), in both entropy modes (cavlc_*,
# cabac_*), deblocked unless the name says nodeblock:
# - Baseline with several reference pictures and slices;
# - Main with B pictures (pyramid, spatial and temporal direct, implicit and
#   explicit weights, scene cuts, open GOPs, several slices, sizes that are
#   not a multiple of 16);
# - High with the 8x8 transform, the JVT matrices, every partition and the
#   exhaustive motion search;
# - slices filtered each on its own (x264's sliced threads);
# - a 300-picture run per mode where drift would show;
# - streams with an IDR picture every 8 pictures for the damage tests;
# - frame pictures of sequences that allow fields (x264's fake-interlaced
#   coding, as broadcast 25p/30p streams carry it, and its 3:2 pulldown).
# The moving sources rotate, fade and carry temporal noise, so the motion
# search finds vectors of every fraction, pointing outside the picture too.
# Tiny streams in seeds/ seed the access-unit fuzz target.

rm -rf h264inter
mkdir -p h264inter/seeds

# A moving, fading test pattern with noise, as Y4M on stdout.
#   moving_y4m <width> <height> <frames> [rate]
moving_y4m() {
  "${FF[@]}" -f lavfi -i "testsrc2=size=$1x$2:rate=${4:-25},rotate=0.25*sin(t):c=green,noise=alls=6:allf=t,fade=in:0:6" \
    -frames:v "$3" -pix_fmt yuv420p -f yuv4mpegpipe -
}

# Two scenes, the pattern and a zooming fractal, each fading in: scene cuts
# and fades for the weighted prediction.
#   cut_y4m <width> <height> <frames per scene>
cut_y4m() {
  "${FF[@]}" -f lavfi -i "testsrc2=size=$1x$2:rate=25,fade=in:0:8" \
    -f lavfi -i "mandelbrot=size=$1x$2:rate=25,fade=in:0:8" \
    -filter_complex "[0:v]trim=end_frame=$3[a];[1:v]trim=end_frame=$3,setpts=PTS-STARTPTS[b];[a][b]concat=n=2" \
    -pix_fmt yuv420p -f yuv4mpegpipe -
}

# inter_es <source> <out.264> <width> <height> <frames> [x264 options...]
inter_es() {
  local src=$1 out=$2 w=$3 h=$4 n=$5
  shift 5
  "$src" "$w" "$h" "$n" \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m "$@" -o "$out" - 2>"$out.log" \
    || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
}

inter_es moving_y4m h264inter/cavlc_base_refs_slices.264 176 144 30 --profile baseline --ref 4 --slices 3
inter_es moving_y4m h264inter/cavlc_main_spatial_nodeblock.264 256 192 30 --profile main --no-cabac --no-deblock \
  --bframes 3 --b-pyramid normal --direct spatial --weightb --ref 4 --partitions all
inter_es cut_y4m    h264inter/cavlc_main_temporal_cuts.264 200 152 20 --profile main --no-cabac \
  --bframes 2 --b-pyramid strict --direct temporal --weightp 2 --weightb --ref 3 --slices 2 --open-gop --keyint 16
inter_es moving_y4m h264inter/cavlc_high_8x8_cqm.264 318 238 24 --profile high --no-cabac \
  --bframes 3 --b-pyramid normal --8x8dct --cqm jvt --partitions all --me umh --subme 9 --weightp 2 --ref 4
inter_es moving_y4m h264inter/cavlc_gop8_temporal.264 176 144 40 --profile main --no-cabac \
  --bframes 3 --b-pyramid normal --direct temporal --weightb --ref 3 --keyint 8 --min-keyint 8
inter_es moving_y4m h264inter/cavlc_long_run.264 128 96 300 --profile high --no-cabac \
  --bframes 3 --b-pyramid normal --direct auto --weightp 2 --weightb --ref 4 --8x8dct --keyint 300

inter_es moving_y4m h264inter/cabac_main_spatial.264 256 192 30 --profile main \
  --bframes 3 --b-pyramid normal --direct spatial --weightb --ref 4 --partitions all
inter_es cut_y4m    h264inter/cabac_main_temporal_cuts.264 200 152 20 --profile main \
  --bframes 3 --b-pyramid normal --direct temporal --weightp 2 --weightb --ref 4 --slices 3 --open-gop --keyint 16
inter_es moving_y4m h264inter/cabac_high_8x8_cqm.264 318 238 24 --profile high \
  --bframes 3 --b-pyramid normal --8x8dct --cqm jvt --partitions all --me umh --subme 9 --weightp 2 --weightb \
  --ref 4 --direct spatial
inter_es moving_y4m h264inter/cabac_high_sliced.264 176 144 16 --profile high --8x8dct --bframes 2 \
  --sliced-threads --threads 4 --slice-max-mbs 30 --weightp 2
inter_es moving_y4m h264inter/cabac_gop8_spatial.264 176 144 40 --profile high --8x8dct \
  --bframes 3 --b-pyramid normal --direct spatial --weightb --weightp 2 --ref 3 --keyint 8 --min-keyint 8
inter_es moving_y4m h264inter/cabac_long_run.264 128 96 300 --profile high \
  --bframes 3 --b-pyramid normal --direct auto --weightp 2 --weightb --ref 4 --8x8dct --keyint 300

inter_es moving_y4m h264inter/cavlc_fake_interlaced.264 176 144 20 --profile main --no-cabac --fake-interlaced \
  --bframes 2 --ref 3 --keyint 10
inter_es moving_y4m h264inter/cabac_fake_interlaced_b.264 176 144 20 --profile high --fake-interlaced --8x8dct \
  --bframes 3 --b-pyramid normal --direct temporal --weightb --weightp 2 --ref 3
inter_es moving_y4m h264inter/cabac_pulldown.264 176 144 24 --profile main --fake-interlaced --pulldown 32 \
  --fps 24000/1001 --bframes 2 --direct spatial --ref 3

inter_es moving_y4m h264inter/seeds/p.264  64 48 4 --profile baseline --no-deblock --ref 2
inter_es moving_y4m h264inter/seeds/b.264  64 48 5 --profile main --no-cabac --no-deblock --bframes 2 \
  --b-pyramid normal --direct temporal --weightp 2 --weightb
inter_es moving_y4m h264inter/seeds/cabac_p.264  64 48 4 --profile main --ref 2 --weightp 2
inter_es moving_y4m h264inter/seeds/cabac_b.264  64 48 5 --profile high --8x8dct --bframes 2 \
  --b-pyramid normal --direct spatial --weightb

for f in h264inter/*.264; do
  ref_video "$f"
done
