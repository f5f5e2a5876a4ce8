# H.264 streams of the tools beyond intra CAVLC pictures for Tansoq's own
# H.264 decoder, each with ffmpeg's decoding as raw 4:2:0 pictures in display
# order:
#   tqavc2/<name>.264       the Annex B stream
#   tqavc2/<name>.264.yuv   ffmpeg's decoding, raw 4:2:0 planes, cropped
# tqavc2/index.txt lists "<name> <width> <height> <pictures>" for the tests;
# tqavc2/refused/ holds streams of tools the decoder does not decode yet
# (macroblock-adaptive frame/field); tqavc2/seeds/ short streams for the
# fuzz target.
# The matrix runs x264 over small sizes and a few dozen pictures: the loop
# filter with its offsets at both ends and several slices, odd sizes (a crop
# window), chroma QP offsets and the JVT scaling matrices, the filter kept off
# slice edges; P pictures with
# every partition shape, up to 16 references, several slices, explicit
# weights over fades, constrained intra prediction; the 8x8 transform in intra and P pictures, flat and
# with the JVT matrices; B pictures (reordered, the pyramid of B references,
# spatial and temporal direct prediction, implicit weights, many references
# and slices, the filter offsets, odd sizes, a frame-coded interlaced
# sequence, no VUI, explicit weights) and an ffmpeg-made transport stream's
# H.264.
mkdir -p tqavc2/refused tqavc2/seeds
index=tqavc2/index.txt
: > "$index"

# stream <name> <width> <height> <frames> <noise> [x264 options...]; a
# filter in $vf follows the noise (a fade for the weighted prediction).
vf=
stream() {
  local name=$1 w=$2 h=$3 n=$4 noise=$5
  shift 5
  local f=tqavc2/$name.264
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25,noise=alls=${noise}:allf=t:all_seed=7${vf:+,$vf}" \
    -frames:v "$n" -pix_fmt yuv420p -f yuv4mpegpipe - \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m "$@" -o "$f" - 2>"$f.log" \
    || { cat "$f.log" >&2; return 1; }
  rm -f "$f.log"
  decoded "$name" "$w" "$h" "$n"
}

# decoded <name> <width> <height> <frames>: ffmpeg's decoding of every
# picture (no picture dropped or repeated) and the index line.
decoded() {
  local f=tqavc2/$1.264 bytes pictures
  "${FF[@]}" -threads 1 -i "$f" -fps_mode passthrough -f rawvideo "$f.yuv"
  bytes=$(stat -c %s "$f.yuv")
  pictures=$((bytes / ($2 * $3 + 2 * (($2 + 1) / 2) * (($3 + 1) / 2))))
  [ "$pictures" = "$4" ] || { echo "$f: ffmpeg decoded $pictures of $4 pictures" >&2; return 1; }
  echo "$1 $2 $3 $pictures" >> "$index"
}

# Intra pictures through the loop filter.
stream i_deblock        176 144 12 10 --profile baseline --keyint 1 --slices 4
stream i_deblock_odd    202 118 12 20 --profile baseline --keyint 1 --aq-mode 2 --crf 24 --chroma-qp-offset 5
stream i_deblock_plus6   96  64  8 30 --profile baseline --keyint 1 --deblock 6:6 --qp 36
stream i_deblock_minus6  96  64  8 30 --profile baseline --keyint 1 --deblock -6:-6 --qp 30
stream i_deblock_cqm    160  96  8 20 --profile high --no-cabac --no-8x8dct --cqm jvt --keyint 1 --qp 40 \
  --chroma-qp-offset -4

# P pictures.
stream p_base           176 144 30 10 --profile baseline --bframes 0 --ref 3 --partitions all --subme 7 \
  --keyint 15
stream p_odd            202 118 24 20 --profile baseline --bframes 0 --ref 5 --slices 3 --partitions all \
  --aq-mode 2 --crf 26 --chroma-qp-offset -2
stream p_ref16          128  96 36 20 --profile baseline --bframes 0 --ref 16 --partitions all --keyint 60
stream p_nodeblock       96  64 20 10 --profile baseline --bframes 0 --ref 2 --no-deblock --qp 28
stream p_deblock_ends    96  64 20 30 --profile baseline --bframes 0 --ref 2 --deblock 6:-6 --qp 34
stream p_cqm            160  96 20 20 --profile high --no-cabac --no-8x8dct --cqm jvt --bframes 0 --ref 4 \
  --partitions all
vf=fade=in:0:25
stream p_weightp        160  96 30 10 --profile main --no-cabac --bframes 0 --weightp 2 --ref 3
stream p_weightp1       160  96 30 10 --profile main --no-cabac --bframes 0 --weightp 1 --ref 2
vf=

# The 8x8 transform.
stream t8_intra         176 144 10 20 --profile high --no-cabac --8x8dct --keyint 1 --crf 22
stream t8_p             176 144 30 10 --profile high --no-cabac --8x8dct --bframes 0 --ref 3 --partitions all \
  --weightp 0
stream t8_cqm           202 118 24 20 --profile high --no-cabac --8x8dct --cqm jvt --bframes 0 --ref 2 \
  --partitions all --slices 2 --aq-mode 2
stream t8_noise          64  48 12 60 --profile high --no-cabac --8x8dct --bframes 0 --qp 4 --deblock -2:-1

# Mixed: intra prediction only from intra neighbours, many slices over many
# references, the 8x8 transform with weights and the filter offsets.
stream p_constrained    160  96 24 20 --profile baseline --bframes 0 --ref 2 --constrained-intra --keyint 12
stream p_slices_ref16   176 144 24 10 --profile baseline --bframes 0 --ref 16 --slices 4 --partitions all
vf=fade=out:10:14
stream t8_weightp_odd   142  86 24 20 --profile high --no-cabac --8x8dct --bframes 0 --weightp 2 --ref 3 \
  --deblock -6:6 --slice-max-size 400
vf=

# B pictures, CAVLC.
stream b_pyramid        176 144 30 10 --profile main --no-cabac --bframes 3 --b-pyramid normal --b-adapt 0 \
  --ref 3 --partitions all --no-weightb
stream b_temporal       176 144 30 10 --profile main --no-cabac --bframes 3 --b-pyramid none --b-adapt 0 \
  --direct temporal --ref 2 --partitions all --no-weightb
stream b_spatial        160  96 30 20 --profile main --no-cabac --bframes 2 --b-adapt 0 --direct spatial \
  --ref 2 --partitions all --no-weightb --qp 30
stream b_temporal_inf  160  96 24 20 --profile main --no-cabac --bframes 2 --b-adapt 0 --direct temporal \
  --partitions all --no-weightb --no-8x8dct --qp 32
stream b_spatial_inf   160  96 24 20 --profile main --no-cabac --bframes 3 --b-adapt 0 --direct spatial \
  --partitions all --no-weightb --no-8x8dct --qp 32 --ref 3
stream b_ref16          128  96 40 20 --profile main --no-cabac --bframes 3 --b-pyramid normal --ref 16 \
  --partitions all --keyint 60
stream b_slices         176 144 24 10 --profile main --no-cabac --bframes 3 --b-pyramid strict --slices 4 \
  --direct auto
stream b_cqm8x8         160  96 24 20 --profile high --no-cabac --8x8dct --cqm jvt --bframes 3 \
  --b-pyramid normal --direct temporal --partitions all
stream b_deblock_minus6  96  64 20 30 --profile main --no-cabac --bframes 3 --deblock -6:-6 --qp 34
stream b_deblock_plus6   96  64 20 30 --profile main --no-cabac --bframes 3 --deblock 6:6 --qp 30
stream b_odd            202 118 24 20 --profile high --no-cabac --8x8dct --bframes 3 --b-pyramid normal \
  --direct auto --aq-mode 2 --crf 26
stream b_fake_interlaced 176 144 20 10 --profile main --no-cabac --bframes 2 --fake-interlaced --direct spatial
vf=fade=in:0:25
stream b_weightb        160  96 30 10 --profile high --no-cabac --bframes 3 --b-pyramid normal --weightb \
  --weightp 2 --direct temporal
stream b_weightb_spatial 142  86 24 20 --profile main --no-cabac --bframes 2 --weightb --weightp 1 \
  --direct spatial --ref 4
vf=

# Direct prediction from every 4x4 block of the colocated macroblock
# (direct_8x8_inference_flag 0), which x264 does not write: the sequence
# sets of two streams without the 8x8 transform rewritten (their syntax
# stays the same; ffmpeg's decoding of the rewritten stream is the truth).
for s in temporal spatial; do
  python3 - "tqavc2/b_${s}_inf.264" "tqavc2/b_${s}_noinf.264" <<'PY'
import sys
from h264_syntax import Bits, escape, pack, unescape
data = bytearray(open(sys.argv[1], "rb").read())
i = data.find(b"\x00\x00\x01\x67") + 4
j = data.find(b"\x00\x00\x01", i)
while data[j - 1] == 0:
    j -= 1
b = Bits(unescape(data[i:j]))
assert b.u(8) == 77  # Main profile: no chroma format fields
b.u(16); b.ue(); b.ue()
poc = b.ue()
assert poc in (0, 2)
if poc == 0:
    b.ue()
b.ue(); b.u(1); b.ue(); b.ue()
assert b.u(1) == 1  # frame_mbs_only_flag
assert b.bits[b.pos] == "1"
bits = b.bits[:b.pos] + "0" + b.bits[b.pos + 1:]
open(sys.argv[2], "wb").write(bytes(data[:i]) + escape(pack(bits)) + bytes(data[j:]))
PY
  decoded "b_${s}_noinf" 160 96 24
done

# A B stream without a VUI (no max_num_reorder_frames): the output order
# follows from the level's picture buffer and the decoder's frame stores.
python3 - tqavc2/b_pyramid.264 tqavc2/b_novui.264 <<'PY'
import sys
from h264_syntax import Bits, escape, pack, unescape
data = bytearray(open(sys.argv[1], "rb").read())
i = data.find(b"\x00\x00\x01\x67") + 4
j = data.find(b"\x00\x00\x01", i)
while data[j - 1] == 0:
    j -= 1
b = Bits(unescape(data[i:j]))
assert b.u(8) == 77  # Main profile: no chroma format fields
b.u(16); b.ue(); b.ue()
if b.ue() == 0:
    b.ue()
b.ue(); b.u(1); b.ue(); b.ue()
assert b.u(1) == 1  # frame_mbs_only_flag
b.u(1)
if b.u(1):  # frame_cropping_flag
    b.ue(); b.ue(); b.ue(); b.ue()
assert b.bits[b.pos] == "1"  # vui_parameters_present_flag
bits = b.bits[:b.pos] + "01"
open(sys.argv[2], "wb").write(bytes(data[:i]) + escape(pack(bits)) + bytes(data[j:]))
PY
decoded b_novui 176 144 30

# Explicit weights in B slices (weighted_bipred_idc 1), which x264 does not
# write: the picture set of an implicitly weighted stream rewritten to 1
# and a pred_weight_table put into every B slice header (varied weights and
# offsets per entry, both lists); ffmpeg's decoding of the result is the
# truth.
vf=fade=in:0:25
stream b_explicit_src   160  96 24 10 --profile main --no-cabac --bframes 3 --b-pyramid normal --weightb \
  --weightp 0 --ref 3 --direct temporal
vf=
sed -i '/^b_explicit_src /d' "$index"
python3 - tqavc2/b_explicit_src.264 tqavc2/b_explicit.264 <<'PY'
import sys
from h264_syntax import Bits, escape, se_bits, strip_stop, ue_bits, units, unescape, with_stop
data = open(sys.argv[1], "rb").read()

out = bytearray()
sps = pps = None
for u in units(data):
    t = u[0] & 31
    if t == 7:
        r = Bits(unescape(u[1:]))
        assert r.u(8) == 77
        r.u(16); r.ue()
        log2_fn = r.ue() + 4
        assert r.ue() == 0
        log2_poc = r.ue() + 4
        r.ue(); r.u(1); r.ue(); r.ue()
        assert r.u(1) == 1
    elif t == 8:
        r = Bits(unescape(u[1:]))
        r.ue(); r.ue(); r.u(1)
        bottom = r.u(1)
        r.ue()
        defaults = [r.ue() + 1, r.ue() + 1]
        r.u(1)
        assert r.bits[r.pos:r.pos + 2] == "10"  # weighted_bipred_idc 2
        bits = r.bits[:r.pos] + "01" + r.bits[r.pos + 2:]
        r.pos += 2
        r.se(); r.se(); r.se(); r.u(1); r.u(1)
        redundant = r.u(1)
        u = u[:1] + escape(with_stop(strip_stop(bits)))
    elif t in (1, 5):
        r = Bits(unescape(u[1:]))
        r.ue()
        if r.ue() % 5 == 1:
            r.ue(); r.u(log2_fn); r.u(log2_poc)
            if bottom:
                r.se()
            if redundant:
                r.ue()
            r.u(1)
            active = list(defaults)
            if r.u(1):
                active = [r.ue() + 1, r.ue() + 1]
            for _ in range(2):
                if r.u(1):
                    while (idc := r.ue()) != 3:
                        r.ue()
            table = ue_bits(5) + ue_bits(4)
            for l in range(2):
                for i in range(active[l]):
                    table += "1" + se_bits(32 + (i * 13 + l * 7) % 17 - 8) + se_bits((i + 3 * l) % 7 - 3)
                    if (i + l) % 2:
                        table += "0"
                    else:
                        table += "1" + se_bits(16 + (i * 5 + l) % 9 - 4) + se_bits(i - l) + se_bits(14 + i) + se_bits(l - i)
            bits = r.bits[:r.pos] + table + r.bits[r.pos:]
            u = u[:1] + escape(with_stop(strip_stop(bits)))
    out += b"\x00\x00\x00\x01" + u
open(sys.argv[2], "wb").write(out)
PY
rm -f tqavc2/b_explicit_src.264 tqavc2/b_explicit_src.264.yuv
decoded b_explicit 160 96 24

# The other encoder: ffmpeg's H.264 encoding into an MPEG transport stream,
# its elementary stream taken out again.
"${FF[@]}" -f lavfi -i "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t:all_seed=7" -frames:v 30 \
  -pix_fmt yuv420p -c:v libx264 -threads 1 -x264-params cabac=0:bframes=3:b-pyramid=normal:keyint=15 \
  -f mpegts tqavc2/ts_src.ts
"${FF[@]}" -i tqavc2/ts_src.ts -map 0:v:0 -c copy -f h264 tqavc2/ts_bframes.264
rm -f tqavc2/ts_src.ts
decoded ts_bframes 176 144 30

# disable_deblocking_filter_idc 2 (the filter stays off the edges between
# slices), which x264 does not write: its intra slices rewritten from idc 0.
stream i_deblock_idc2_src 96 64 6 30 --profile baseline --keyint 1 --slices 3 --qp 30
sed -i '/^i_deblock_idc2_src /d' "$index"
python3 - tqavc2/i_deblock_idc2_src.264 tqavc2/i_deblock_idc2.264 <<'PY'
import sys
from h264_syntax import Bits, escape, strip_stop, units, unescape, with_stop
data = open(sys.argv[1], "rb").read()

out = bytearray()
log2_fn = log2_poc = None
for u in units(data):
    t = u[0] & 31
    if t == 7:
        r = Bits(unescape(u[1:]))
        r.u(24); r.ue()
        log2_fn = r.ue() + 4
        poc_type = r.ue()
        assert poc_type in (0, 2)
        log2_poc = r.ue() + 4 if poc_type == 0 else 0
    if t == 5:
        rb = unescape(u[1:])
        r = Bits(rb)
        r.ue(); r.ue(); r.ue(); r.u(log2_fn); r.ue(); r.u(log2_poc); r.u(2); r.ue()
        assert r.bits[r.pos] == "1"  # disable_deblocking_filter_idc 0
        bits = r.bits[:r.pos] + "011" + r.bits[r.pos + 1:]
        u = u[:1] + escape(with_stop(strip_stop(bits)))
    out += b"\x00\x00\x00\x01" + u
open(sys.argv[2], "wb").write(out)
PY
rm -f tqavc2/i_deblock_idc2_src.264 tqavc2/i_deblock_idc2_src.264.yuv
"${FF[@]}" -threads 1 -i tqavc2/i_deblock_idc2.264 -f rawvideo tqavc2/i_deblock_idc2.264.yuv
echo "i_deblock_idc2 96 64 6" >> "$index"

# The arithmetic entropy mode (CABAC): intra and P pictures of the main and
# high profiles, every partition shape, the 8x8 transform flat and with the
# JVT matrices, explicit weights, four references over four slices, an odd
# size, constrained intra prediction, frame pictures of a stream marked
# interlaced, and levels and vector differences long enough for their
# Exp-Golomb suffixes.
stream c_intra          176 144  8 20 --profile main --keyint 1 --crf 22
stream c_p              176 144 30 10 --profile main --bframes 0 --ref 3 --partitions all --subme 7 --keyint 15
stream c_t8             176 144 24 10 --profile high --8x8dct --bframes 0 --ref 2 --partitions all --keyint 12
stream c_t8_cqm         202 118 20 20 --profile high --8x8dct --cqm jvt --bframes 0 --ref 2 --partitions all \
  --aq-mode 2 --chroma-qp-offset 3
stream c_ref4_slices    176 144 24 10 --profile main --bframes 0 --ref 4 --slices 4 --partitions all
stream c_constrained    160  96 20 20 --profile main --bframes 0 --ref 2 --constrained-intra --keyint 10
stream c_interlaced     160  96 16 10 --profile high --fake-interlaced --bframes 0 --ref 2 --8x8dct
stream c_noise           64  48 12 60 --profile high --8x8dct --bframes 0 --qp 2 --deblock -2:-1 --merange 64
vf=fade=in:0:25
stream c_weightp        160  96 30 10 --profile main --bframes 0 --weightp 2 --ref 3
vf=

# B pictures with CABAC: a pyramid with weighted bi-prediction and both
# direct modes.
stream c_b_temporal     176 144 24 10 --profile high --8x8dct --bframes 3 --b-pyramid normal --weightb \
  --direct temporal --ref 3 --partitions all
stream c_b_spatial      176 144 24 10 --profile main --bframes 3 --b-pyramid normal --weightb --direct spatial \
  --ref 3 --partitions all --slices 2

# Refused tools (the streams stay short).
stream refused/mbaff_b   64  64  4 10 --profile main --no-cabac --bframes 2 --tff
sed -i '/^refused\//d' "$index"

for s in p_base p_weightp t8_p t8_cqm b_pyramid b_temporal b_weightb c_p c_t8_cqm c_weightp c_b_spatial; do
  head -c 6000 "tqavc2/$s.264" > "tqavc2/seeds/$s.264"
done
