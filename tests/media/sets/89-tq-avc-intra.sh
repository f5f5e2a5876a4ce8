# Intra H.264 streams in the variable-length-code mode, without the deblocking
# filter, for Tansoq's own H.264 decoder, each with ffmpeg's decoding as raw
# 4:2:0 pictures in display order and ffprobe's facts of the stream:
#   tqavc/<name>.264        the Annex B stream
#   tqavc/<name>.264.yuv    ffmpeg's decoding, raw 4:2:0 planes, cropped
#   tqavc/<name>.264.probe  "<width> <height> <coded width> <coded height>
#                            <profile> <level> <reference frames> <full range>
#                            <right crop> <bottom crop>" (luma samples) from
#                            ffprobe and ffmpeg's header tracer
# tqavc/index.txt lists "<name> <width> <height> <pictures>" for the tests.
# Baseline and High (no 8x8 transform) pictures with several slices, odd
# sizes (a crop window), varying macroblock QPs, a chroma QP offset, the JVT
# scaling matrices, QP 0 with noise (the long level codes) and non-IDR
# reference I pictures (I_PCM macroblocks, which x264 does not write, are
# hand-written units of the tests). tqavc/refused/ holds streams of the tools this half
# does not decode (macroblock-adaptive frame/field coding); tqavc/seeds/ short
# streams for the fuzz target.
mkdir -p tqavc/seeds tqavc/refused
index=tqavc/index.txt
: > "$index"

# es <out.264> <width> <height> <frames> <noise> [x264 options...]
es() {
  local out=$1 w=$2 h=$3 n=$4 noise=$5
  shift 5
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25,noise=alls=${noise}:allf=t:all_seed=7" \
    -frames:v "$n" -pix_fmt yuv420p -f yuv4mpegpipe - \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m "$@" -o "$out" - 2>"$out.log" \
    || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
}

# stream <name> <width> <height> <frames> <noise> [x264 options...]: an intra
# stream without the loop filter, its reference decoding and its facts.
stream() {
  local name=$1 w=$2 h=$3 n=$4 noise=$5
  shift 5
  local f=tqavc/$name.264
  es "$f" "$w" "$h" "$n" "$noise" --keyint 1 --no-deblock "$@"
  # The decoder's own sample format (yuv420p, or yuvj420p of the same layout
  # for full range): a conversion would rescale full-range samples.
  "${FF[@]}" -threads 1 -i "$f" -f rawvideo "$f.yuv"
  # The first sequence set's fields as ffmpeg's header tracer reads them,
  # the display size as ffprobe reports it.
  local size
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of default=nw=1:nk=1 "$f")
  ffmpeg -hide_banner -nostdin -loglevel trace -i "$f" -frames:v 1 -c copy -bsf:v trace_headers -f null - 2>&1 \
    | python3 -c '
import re, sys
size = sys.argv[1].split()
v = {}
inside = False
for line in sys.stdin:
    if "Sequence Parameter Set" in line:
        inside = True
        continue
    if inside and ("Parameter Set" in line or "Slice Header" in line):
        break
    m = re.search(r"\]\s+\d+\s+(\w+)\s+\S+ = (-?\d+)$", line.rstrip())
    if inside and m and m.group(1) not in v:
        v[m.group(1)] = int(m.group(2))
frames = v["frame_mbs_only_flag"]
coded_w = 16 * (v["pic_width_in_mbs_minus1"] + 1)
coded_h = 16 * (v["pic_height_in_map_units_minus1"] + 1) * (2 - frames)
crop = v.get("frame_cropping_flag", 0)
print(size[0], size[1], coded_w, coded_h, v["profile_idc"], v["level_idc"], v["max_num_ref_frames"],
      v.get("video_full_range_flag", 0),
      2 * v.get("frame_crop_right_offset", 0) if crop else 0,
      (4 - 2 * frames) * v.get("frame_crop_bottom_offset", 0) if crop else 0)' "$size" > "$f.probe"
  local bytes
  bytes=$(stat -c %s "$f.yuv")
  echo "$name $w $h $((bytes / (w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2))))" >> "$index"
}

stream base_cif_slices 352 288 24 10 --profile baseline --slices 4
stream base_odd        200 150 30 20 --profile baseline --slices 3 --aq-mode 2 --crf 20
stream base_tiny        64  48 36 30 --profile baseline --qp 12
stream base_qp0         48  32 12 60 --profile baseline --crf 1 --qpmin 0 --qpmax 0
stream base_sizes      176 144 24 10 --profile baseline --slice-max-size 300 --chroma-qp-offset 4
stream base_fullrange   96  64 12 10 --profile baseline --range pc
# Non-IDR I pictures after the first (x264's frame type "i"), kept as
# references by the sliding window of three.
seq 0 29 | awk '{ print $1, ($1 == 0 ? "I" : "i"), -1 }' > tqavc/nonidr.qp
stream base_nonidr     160  96 30 10 --profile baseline --keyint 1000 --qpfile tqavc/nonidr.qp --ref 3
rm -f tqavc/nonidr.qp
# x264 writes a High sequence set without the 8x8 transform only with
# scaling matrices.
stream high_cavlc_odd  318 238 24 20 --profile high --no-cabac --no-8x8dct --cqm jvt --slices 2 --aq-mode 1 \
  --chroma-qp-offset -3
stream high_cqm        176 144 24 30 --profile high --no-cabac --no-8x8dct --cqm jvt --crf 16
stream high_qp51        80  64 12 30 --profile high --no-cabac --no-8x8dct --qp 51

# Streams this half refuses (read only as far as their first slice).
es tqavc/refused/mbaff.264   64 64 2 10 --profile main --no-cabac --interlaced --keyint 1 --no-deblock

for s in base_tiny base_qp0 high_cqm; do
  head -c 6000 "tqavc/$s.264" > "tqavc/seeds/$s.264"
done
