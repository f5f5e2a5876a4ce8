# H.264 streams coded as field pictures for Tansoq's own H.264 decoder, each
# with ffmpeg's decoding (the field pairs as interleaved frames) as raw 4:2:0
# pictures in display order:
#   tqavc3/<name>.264       the Annex B stream
#   tqavc3/<name>.264.yuv   ffmpeg's decoding, raw 4:2:0 planes
# tqavc3/index.txt lists "<name> <width> <height> <pictures>" for the tests;
# tqavc3/refused/ holds field streams of tools the decoder does not decode
# (temporal direct prediction in B fields), without a decoding;
# tqavc3/seeds/ short streams for the fuzz target.
#
# x264 writes no field pictures, so its progressive streams are rewritten
# into field streams: the sequence set says fields (frame_mbs_only_flag 0,
# no macroblock-adaptive frame/field), and the pictures of half the height
# become fields - each picture one field, top and bottom in turn (or bottom
# first), two of them sharing a frame_num; or each picture twice, as both
# fields of a frame (the streams with B pictures) - and in one stream frame
# pictures of the full height alternate with field pairs. The macroblock
# syntax stays as it is (CAVLC); what it means changes (the field scan,
# field reference lists, the chroma offset between fields of opposite
# parity, the field loop filter, direct prediction and implicit weights
# between fields), and ffmpeg's decoding of the rewritten stream is the
# truth.
mkdir -p tqavc3/refused
index=tqavc3/index.txt
: > "$index"
vf=

# The rewrite (tqavc3/rewrite.py, removed at the end):
#   fields <out> <top|bottom> <progressive>: every picture a field, pairs
#     sharing a frame_num, starting with the given parity;
#   doubled <out> <progressive>: each picture twice, as the top and the
#     bottom field of a frame (x264's frame_num and order counts kept);
#   mixed <out> <frames> <fields>: frame pictures of the full-height stream
#     and field pairs of the half-height one in turn, frame_num counting on
#     over both (the first frame is the only IDR picture).
cat > tqavc3/rewrite.py <<'PY'
import sys

mode, out_name = sys.argv[1], sys.argv[2]


def units(d):
    out = []
    i = d.find(b"\x00\x00\x01")
    while i >= 0:
        s = i + 3
        j = d.find(b"\x00\x00\x01", s)
        e = len(d) if j < 0 else j
        while e > s and d[e - 1] == 0:
            e -= 1
        out.append(d[s:e])
        i = j
    return out


def unescape(b):
    raw = bytearray()
    zeros = 0
    for x in b:
        if zeros >= 2 and x == 3:
            zeros = 0
            continue
        raw.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return raw


def escape(raw):
    out = bytearray()
    zeros = 0
    for x in raw:
        if zeros >= 2 and x <= 3:
            out.append(3)
            zeros = 0
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)


class Bits:
    def __init__(self, raw):
        self.s = "".join(f"{x:08b}" for x in raw)
        self.pos = 0

    def u(self, n):
        self.pos += n
        return int(self.s[self.pos - n:self.pos], 2) if n else 0

    def ue(self):
        z = 0
        while self.s[self.pos] == "0":
            z += 1
            self.pos += 1
        self.pos += 1
        return (1 << z) - 1 + self.u(z)


def to_bytes(bits):
    # rbsp_trailing_bits after the payload (whose own stop bit was removed)
    bits += "1"
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[k:k + 8], 2) for k in range(0, len(bits), 8))


def payload(bits):
    # the bits before the rbsp_stop_one_bit
    return bits.rstrip("0")[:-1]


class Seq:
    log2_frame_num = poc_type = log2_poc = None


def sps_fields(nal, seq):
    """The sequence set with frame_mbs_only_flag 0 and no macroblock-adaptive
    frame/field; the height in map units (field macroblock rows) stays."""
    b = Bits(unescape(nal[1:]))
    profile = b.u(8)
    b.u(16)
    b.ue()
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128):
        assert b.ue() == 1  # 4:2:0
        b.ue(); b.ue(); b.u(1)
        assert b.u(1) == 0  # no scaling matrices in the set
    seq.log2_frame_num = b.ue() + 4
    seq.poc_type = b.ue()
    assert seq.poc_type in (0, 2)
    if seq.poc_type == 0:
        seq.log2_poc = b.ue() + 4
    b.ue(); b.u(1); b.ue(); b.ue()
    at = b.pos
    assert b.u(1) == 1  # frame_mbs_only_flag
    bits = payload(b.s)
    return nal[:1] + escape(to_bytes(bits[:at] + "00" + bits[at + 1:]))


def ue_bits(v):
    v += 1
    return "0" * (v.bit_length() - 1) + format(v, "b")


def slice_as(nal, seq, frame_num, field, idr, fields_of_frames=False):
    """The slice with the given frame_num, as a frame (field 0) or a top (1)
    or bottom (2) field; an IDR slice that may not be one becomes a non-IDR
    I slice (no idr_pic_id, adaptive_ref_pic_marking_mode_flag 0 in place of
    the IDR marking). With fields_of_frames the picture numbers of the list
    modifications and marking operations, counted in frames, are turned into
    the same-parity field's (2 n + 1 for frame number n, differences
    doubled). Returns the unit and its first_mb_in_slice."""
    kind = nal[0] & 31
    b = Bits(unescape(nal[1:]))
    bits = payload(b.s)
    first_mb = b.ue()
    slice_type = b.ue() % 5
    b.ue()
    at = b.pos
    b.u(seq.log2_frame_num)
    new = bits[:at] + format(frame_num, f"0{seq.log2_frame_num}b") + ("1" + str(field - 1) if field else "0")
    mark = b.pos
    if kind == 5:
        b.ue()  # idr_pic_id
        if idr:
            new += bits[mark:b.pos]
        mark = b.pos
    if seq.poc_type == 0:
        b.u(seq.log2_poc)
    if kind == 5 and not idr:
        assert slice_type == 2
        new += bits[mark:b.pos]
        b.u(2)  # no_output_of_prior_pics_flag, long_term_reference_flag
        new += "0"
        mark = b.pos
        nal = bytes([(nal[0] & 0xE0) | 1]) + nal[1:]
    elif fields_of_frames:
        if slice_type == 1:
            b.u(1)  # direct_spatial_mv_pred_flag
        if slice_type in (0, 1) and b.u(1):  # num_ref_idx_active_override_flag
            b.ue()
            if slice_type == 1:
                b.ue()
        new += bits[mark:b.pos]
        for _ in range({0: 1, 1: 2}.get(slice_type, 0)):
            flag = b.u(1)
            new += str(flag)
            while flag:
                idc = b.ue()
                new += ue_bits(idc)
                if idc == 3:
                    break
                v = b.ue()
                new += ue_bits(2 * v + 1)  # abs_diff_pic_num_minus1 or long_term_pic_num
        if nal[0] >> 5 and kind == 5:
            b.u(2)  # an IDR picture's marking stays
        elif nal[0] >> 5:
            flag = b.u(1)
            new += str(flag)
            while flag:
                op = b.ue()
                new += ue_bits(op)
                if op == 0:
                    break
                if op in (1, 2, 3):
                    new += ue_bits(2 * b.ue() + 1)
                if op in (3, 4, 6):
                    new += ue_bits(b.ue())
        mark = b.pos
    return nal[:1] + escape(to_bytes(new + bits[mark:])), first_mb


def pictures(data):
    """Parameter sets and the slices of each picture of a stream."""
    sets, pics = [], []
    for nal in units(data):
        kind = nal[0] & 31
        if kind in (7, 8):
            sets.append(nal)
        elif kind in (1, 5):
            b = Bits(unescape(nal[1:]))
            if b.ue() == 0:
                pics.append([])
            pics[-1].append(nal)
    return sets, pics


seq = Seq()
out = bytearray()


def put(nal):
    out.extend(b"\x00\x00\x00\x01" + nal)


if mode == "fields":
    bottom_first = sys.argv[3] == "bottom"
    sets, pics = pictures(open(sys.argv[4], "rb").read())
    for nal in sets:
        put(sps_fields(nal, seq) if (nal[0] & 31) == 7 else nal)
    frame_num = 0
    for k, pic in enumerate(pics):
        field = 1 + (k % 2 if not bottom_first else 1 - k % 2)
        idr = (pic[0][0] & 31) == 5
        # the two fields of a frame share the frame's number; an IDR
        # picture's second field is a non-IDR reference field
        if k % 2 == 0:
            frame_num = 0 if idr else (frame_num + 1) % (1 << seq.log2_frame_num)
        for nal in pic:
            put(slice_as(nal, seq, frame_num, field, idr and k % 2 == 0)[0])
elif mode == "doubled":
    sets, pics = pictures(open(sys.argv[3], "rb").read())
    for nal in sets:
        put(sps_fields(nal, seq) if (nal[0] & 31) == 7 else nal)
    for pic in pics:
        idr = (pic[0][0] & 31) == 5
        frame_num = Bits(unescape(pic[0][1:]))
        frame_num.ue(); frame_num.ue(); frame_num.ue()
        frame_num = frame_num.u(seq.log2_frame_num)
        for field in (1, 2):
            for nal in pic:
                put(slice_as(nal, seq, frame_num, field, idr and field == 1, True)[0])
else:
    frame_sets, frames = pictures(open(sys.argv[3], "rb").read())
    field_sets, fields = pictures(open(sys.argv[4], "rb").read())
    # both streams share the picture set; the field stream's sequence set
    # serves both
    assert [n for n in frame_sets if (n[0] & 31) == 8] == [n for n in field_sets if (n[0] & 31) == 8]
    for nal in field_sets:
        put(sps_fields(nal, seq) if (nal[0] & 31) == 7 else nal)
    frame_num = 0
    for k in range(len(frames)):
        for nal in frames[k]:
            put(slice_as(nal, seq, frame_num, 0, k == 0)[0])
        frame_num += 1
        for j in (2 * k, 2 * k + 1):
            for nal in fields[j]:
                put(slice_as(nal, seq, frame_num, 1 + j % 2, False)[0])
        frame_num += 1
open(out_name, "wb").write(bytes(out))
PY

# decoded <name> <width> <height> <frames>: ffmpeg's decoding of every
# picture and the index line.
decoded() {
  local f=tqavc3/$1.264 bytes pictures
  "${FF[@]}" -threads 1 -i "$f" -fps_mode passthrough -f rawvideo "$f.yuv"
  bytes=$(stat -c %s "$f.yuv")
  pictures=$((bytes / ($2 * $3 * 3 / 2)))
  [ "$pictures" = "$4" ] || { echo "$f: ffmpeg decoded $pictures of $4 pictures" >&2; return 1; }
  echo "$1 $2 $3 $pictures" >> "$index"
}

# x264enc <out> <width> <height> <pictures> <noise> [x264 options...]: a
# progressive stream of x264 without B pictures; a filter in $vf follows the
# noise (a fade for the weighted prediction).
x264enc() {
  local out=$1 w=$2 h=$3 n=$4 noise=$5
  shift 5
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=50,noise=alls=${noise}:allf=t:all_seed=11${vf:+,$vf}" \
    -frames:v "$n" -pix_fmt yuv420p -f yuv4mpegpipe - \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m --bframes 0 --weightp 0 --no-scenecut "$@" \
      -o "$out" - 2>"$out.log" \
    || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
}

# fields <name> <width> <frame height> <frames> <noise> <first parity: top|bottom> [x264 options...]:
# x264 codes 2 x frames pictures of half the height, the rewrite makes them
# the fields of `frames` frames.
fields() {
  local name=$1 w=$2 h=$3 n=$4 noise=$5 first=$6
  shift 6
  local f=tqavc3/$name.264
  x264enc "$f.progressive" "$w" $((h / 2)) $((2 * n)) "$noise" "$@"
  python3 tqavc3/rewrite.py fields "$f" "$first" "$f.progressive"
  rm -f "$f.progressive"
  case $name in refused/*) ;; *) decoded "$name" "$w" "$h" "$n" ;; esac
}

# doubled <name> <width> <frame height> <frames> <noise> [x264 options...]:
# x264's pictures of half the height, B pictures among them, each coded
# twice as the two fields of a frame.
doubled() {
  local name=$1 w=$2 h=$3 n=$4 noise=$5
  shift 5
  local f=tqavc3/$name.264
  x264enc "$f.progressive" "$w" $((h / 2)) "$n" "$noise" "$@"
  python3 tqavc3/rewrite.py doubled "$f" "$f.progressive"
  rm -f "$f.progressive"
  case $name in refused/*) ;; *) decoded "$name" "$w" "$h" "$n" ;; esac
}

# mixed <name> <width> <height> <frames> <noise> [x264 options...]: frame
# pictures (x264 at the full height) and field pairs (at half the height) in
# turn, `frames` of each, predicting from each other.
mixed() {
  local name=$1 w=$2 h=$3 n=$4 noise=$5
  shift 5
  local f=tqavc3/$name.264
  x264enc "$f.frames" "$w" "$h" "$n" "$noise" "$@"
  x264enc "$f.fields" "$w" $((h / 2)) $((2 * n)) "$noise" "$@"
  python3 tqavc3/rewrite.py mixed "$f" "$f.frames" "$f.fields"
  rm -f "$f.frames" "$f.fields"
  decoded "$name" "$w" "$h" $((2 * n))
}

# I and P fields: one reference frame (both its fields), several, the 8x8
# transform with its field scan, the loop filter's offsets, a bottom field
# first, several slices per field, explicit weights per field entry.
fields f_intra    176 288 4 10 top    --profile main --no-cabac --keyint 1 --no-deblock --qp 30
fields f_intra_db 176 288 4 20 top    --profile main --no-cabac --keyint 1 --qp 34
fields f_p_ref1   176 288 8 10 top    --profile main --no-cabac --ref 1 --partitions all --keyint 16
fields f_p_ref4   160 192 10 20 top   --profile main --no-cabac --ref 4 --partitions all --keyint 10 \
  --deblock 2:-1
fields f_p_8x8    176 288 8 10 top    --profile high --no-cabac --8x8dct --ref 3 --partitions all --keyint 16
fields f_p_bff    160 192 8 10 bottom --profile main --no-cabac --ref 2 --partitions all --keyint 16
fields f_p_slices 176 288 6 10 top    --profile main --no-cabac --ref 2 --partitions all --keyint 12 --slices 3
vf=fade=in:0:20
fields f_p_weightp 160 192 10 10 top  --profile main --no-cabac --ref 3 --weightp 1 --keyint 20
vf=

# Frame and field pictures in one stream: frames predicted from field pairs
# and fields from frames (the reference borders in either structure).
mixed m_paff      176 288 5 10        --profile main --no-cabac --ref 3 --partitions all --keyint 40 --qp 28

# B fields: spatial direct prediction, with and without implicit weights.
# Temporal direct prediction in fields is refused.
doubled b_spatial   176 288 12 10 --profile main --no-cabac --bframes 2 --b-adapt 0 --b-pyramid none \
  --direct spatial --ref 2 --partitions all --no-weightb --keyint 24
doubled b_implicit  160 192 12 10 --profile main --no-cabac --bframes 3 --b-adapt 0 --b-pyramid none \
  --direct spatial --ref 3 --weightb --keyint 24
doubled refused/b_temporal 96 64 6 10 --profile main --no-cabac --bframes 1 --b-adapt 0 --direct temporal

mkdir -p tqavc3/seeds
for s in f_intra_db f_p_ref4 f_p_8x8 f_p_slices m_paff b_spatial; do
  head -c 6000 "tqavc3/$s.264" > "tqavc3/seeds/$s.264"
done
rm -f tqavc3/rewrite.py
