# H.264 streams coded as field pictures for Tansoq's own H.264 decoder, each
# with ffmpeg's decoding (the field pairs as interleaved frames) as raw 4:2:0
# pictures in display order:
#   tqavc3/<name>.264       the Annex B stream
#   tqavc3/<name>.264.yuv   ffmpeg's decoding, raw 4:2:0 planes
# tqavc3/index.txt lists "<name> <width> <height> <pictures>" for the tests;
# tqavc3/seeds/ short streams for the fuzz target.
#
# x264 writes no field pictures, so its progressive streams are rewritten
# into field streams: the sequence set says fields (frame_mbs_only_flag 0,
# no macroblock-adaptive frame/field), and the pictures of half the height
# become fields - each picture one field, top and bottom in turn (or bottom
# first), two of them sharing a frame_num; or each picture twice, as both
# fields of a frame (the streams with B pictures) - and in some streams frame
# pictures of the full height alternate with field pairs (B pictures of one
# structure predicting from reference pictures of the other), or the fields
# carry long-term reference marking and list modifications. The macroblock
# syntax stays as it is (CAVLC); what it means changes (the field scan,
# field reference lists, the chroma offset between fields of opposite
# parity, the field loop filter, direct prediction and implicit weights
# between fields), and ffmpeg's decoding of the rewritten stream is the
# truth.
mkdir -p tqavc3
rm -rf tqavc3/refused
index=tqavc3/index.txt
: > "$index"
vf=

# The rewrite (tqavc3/rewrite.py, removed at the end):
#   fields <out> <top|bottom> <progressive>: every picture a field, pairs
#     sharing a frame_num, starting with the given parity;
#   doubled <out> <progressive> [<bottom fields>|- [l1-other] [lt-first]]:
#     each picture twice, as the top and the bottom field of a frame (x264's
#     frame_num and order counts kept), or the bottom fields from a second
#     stream of the same structure; with l1-other a bottom B field's list 1
#     starts with the top field of the frame decoded last; with lt-first
#     the IDR frame becomes long-term and leads the B fields' list 0;
#   mixed <out> <frames> <fields>: frame pictures of the full-height stream
#     and field pairs of the half-height one in turn, frame_num counting on
#     over both (the first frame is the only IDR picture);
#   longterm <out> <top|bottom> <progressive> <variant>: as fields, with
#     long-term reference marking (see the plan in the script);
#   structures <out> <ref-fields|ref-frames> <frames> <fields> [<bottom
#     fields> [later]]: reference pictures of one structure, B pictures of
#     the other.
cat > tqavc3/rewrite.py <<'PY'
import sys

from h264_syntax import Bits, escape, strip_stop, ue_bits, units, unescape, with_stop

mode, out_name = sys.argv[1], sys.argv[2]


class Seq:
    log2_frame_num = poc_type = log2_poc = None


def sps_fields(nal, seq, refs=None):
    """The sequence set with frame_mbs_only_flag 0 and no macroblock-adaptive
    frame/field; the height in map units (field macroblock rows) stays;
    max_num_ref_frames becomes refs when given."""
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
    refs_at = b.pos
    b.ue()
    refs_end = b.pos
    b.u(1); b.ue(); b.ue()
    at = b.pos
    assert b.u(1) == 1  # frame_mbs_only_flag
    bits = strip_stop(b.bits)
    bits = bits[:at] + "00" + bits[at + 1:]
    if refs is not None:
        bits = bits[:refs_at] + ue_bits(refs) + bits[refs_end:]
    return nal[:1] + escape(with_stop(bits))


def slice_as(nal, seq, frame_num, field, idr, fields_of_frames=False, lsb_delta=0, l1_other=False, marking=None,
             l0_long=False):
    """The slice with the given frame_num, as a frame (field 0) or a top (1)
    or bottom (2) field; an IDR slice that may not be one becomes a non-IDR
    I slice (no idr_pic_id, adaptive_ref_pic_marking_mode_flag 0 in place of
    the IDR marking). With fields_of_frames the picture numbers of the list
    modifications and marking operations, counted in frames, are turned into
    the same-parity field's (2 n + 1 for frame number n, differences
    doubled). lsb_delta is added to pic_order_cnt_lsb. With l1_other a
    bottom B field's list 1 starts with the top field of the frame decoded
    last (a B picture of x264 without the pyramid: the first picture of its
    list 1); with l0_long a B field's list 0 starts with the long-term field
    0 of its parity. With fields_of_frames, marking (operations as for
    marking_bits) replaces a reference slice's sliding window. Returns the
    unit and its first_mb_in_slice."""
    kind = nal[0] & 31
    b = Bits(unescape(nal[1:]))
    bits = strip_stop(b.bits)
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
        new += bits[mark:b.pos]
        lsb = (b.u(seq.log2_poc) + lsb_delta) % (1 << seq.log2_poc)
        new += format(lsb, f"0{seq.log2_poc}b")
        mark = b.pos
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
        for l in range({0: 1, 1: 2}.get(slice_type, 0)):
            flag = b.u(1)
            if l == 1 and l1_other and field == 2:
                assert not flag
                new += "1" + ue_bits(0) + ue_bits(2) + ue_bits(3)  # picture number 2 (fn - 1), the top field
                continue
            if l == 0 and l0_long and slice_type == 1:
                assert not flag
                new += "1" + ue_bits(2) + ue_bits(1) + ue_bits(3)  # long-term picture 0, this parity
                continue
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
            if marking:
                assert not flag
                new += marking_bits(marking)
            else:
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
    return nal[:1] + escape(with_stop(new + bits[mark:])), first_mb


def marking_bits(ops):
    """adaptive dec_ref_pic_marking with the given operations (each a tuple
    of the operation and its values)."""
    out = "1"
    for op in ops:
        out += "".join(ue_bits(v) for v in op)
    return out + ue_bits(0)


def slice_marked(nal, seq, frame_num, field, idr, lsb=None, marking=None, modify=None):
    """A slice of a progressive stream without list modifications as a field
    (1 top, 2 bottom) with the given frame_num, IDR or not, its
    pic_order_cnt_lsb replaced when lsb is given and its dec_ref_pic_marking
    replaced when marking is given: "lt" for an IDR picture's
    long_term_reference_flag, a list of operations for adaptive marking,
    [] for the sliding window; a P slice takes the list modification
    `modify` (pairs of modification_of_pic_nums_idc and its value)."""
    kind = nal[0] & 31
    b = Bits(unescape(nal[1:]))
    bits = strip_stop(b.bits)
    b.ue()
    slice_type = b.ue() % 5
    b.ue()
    at = b.pos
    b.u(seq.log2_frame_num)
    new = bits[:at] + format(frame_num, f"0{seq.log2_frame_num}b") + "1" + str(field - 1)
    if kind == 5:
        mark = b.pos
        b.ue()
        if idr:
            new += bits[mark:b.pos]
    if seq.poc_type == 0:
        mark = b.pos
        b.u(seq.log2_poc)
        new += format(lsb, f"0{seq.log2_poc}b") if lsb is not None else bits[mark:b.pos]
    mark = b.pos
    if slice_type == 0:
        if b.u(1):
            b.ue()
        new += bits[mark:b.pos]
        assert b.u(1) == 0  # no ref_pic_list_modification
        new += "1" + "".join(ue_bits(i) + ue_bits(v) for i, v in modify) + ue_bits(3) if modify else "0"
    else:
        new += bits[mark:b.pos]
    mark = b.pos
    if nal[0] >> 5:
        if kind == 5:
            b.u(2)
        elif b.u(1):
            while True:
                op = b.ue()
                if op == 0:
                    break
                for _ in range({1: 1, 2: 1, 3: 2, 4: 1, 6: 1}.get(op, 0)):
                    b.ue()
        if marking is None:
            marking = []
        if idr:
            new += "0" + ("1" if marking == "lt" else "0")
        else:
            new += marking_bits(marking) if marking else "0"
    head = (nal[0] & 0xE0) | (5 if idr else 1)
    return bytes([head]) + escape(with_stop(new + bits[b.pos:]))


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
    # doubled <out> <progressive> [<bottom fields>|- [l1-other] [lt-first]]:
    # the bottom fields from a second stream of the same structure when
    # given; with lt-first the first P picture's top field makes the IDR
    # frame long-term picture 0 (operations 4 and 3) and the B fields' list
    # 0 starts with its field of their parity.
    options = sys.argv[5:]
    l1_other = "l1-other" in options
    l0_long = "lt-first" in options
    sets, pics = pictures(open(sys.argv[3], "rb").read())
    bottoms = pictures(open(sys.argv[4], "rb").read())[1] if len(sys.argv) > 4 and sys.argv[4] != "-" else pics
    assert len(bottoms) == len(pics)
    for nal in sets:
        put(sps_fields(nal, seq) if (nal[0] & 31) == 7 else nal)
    for pic, bottom in zip(pics, bottoms):
        idr = (pic[0][0] & 31) == 5
        frame_num = Bits(unescape(pic[0][1:]))
        frame_num.ue(); frame_num.ue(); frame_num.ue()
        frame_num = frame_num.u(seq.log2_frame_num)
        marking = None
        if "lt-first" in options and frame_num == 1 and (pic[0][0] >> 5):
            marking = [(4, 1), (3, 1, 0), (3, 2, 0)]  # fields 1 and 0 of frame 0 from field 3
            options.remove("lt-first")
        for field in (1, 2):
            for nal in (pic if field == 1 else bottom):
                put(slice_as(nal, seq, frame_num, field, idr and field == 1, True, 0, l1_other,
                             marking if field == 1 else None, l0_long)[0])
elif mode == "longterm":
    # Every picture a field as in "fields", with long-term marking: the IDR
    # field is long-term picture 0 and its pair joins it; later fields move
    # a short-term frame to a long-term index field by field, drop long-term
    # fields one by one, take an index themselves, lower the highest index
    # and (in place of x264's second IDR picture) end every reference. One
    # reference per slice (x264 --ref 1), the sequence holding 4: list
    # modifications name long-term fields. The fields' picture numbers count
    # from the current field's parity: an odd number names the field of the
    # same parity, an even one the other.
    #   longterm <out> <top|bottom> <progressive> <variant>
    # variant "main": the plan below; "pair": a later field predicts from
    # the IDR pair's first field; "pair-op3": the same pictures with the IDR
    # frame made long-term by operation 3 instead (the same references).
    bottom_first = sys.argv[3] == "bottom"
    variant = sys.argv[5]
    sets, pics = pictures(open(sys.argv[4], "rb").read())
    for nal in sets:
        put(sps_fields(nal, seq, 4) if (nal[0] & 31) == 7 else nal)
    max_frame_num = 1 << seq.log2_frame_num

    def short(cur, frame, same):  # difference_of_pic_nums_minus1
        wrap = frame - max_frame_num if frame > cur else frame
        return 2 * cur + 1 - (2 * wrap + (1 if same else 0)) - 1

    def long(idx, same):  # long_term_pic_num
        return 2 * idx + (1 if same else 0)

    # (frame, second field) -> (marking, list modification), by the frame's
    # number before the reset. The first field of a pair that became
    # long-term by operation 6 is never named again.
    plan = {
        (0, 0): ("lt", None),
        (0, 1): ([(6, 0)], None),
        (1, 0): (None, [(2, long(0, False))]),
        (1, 1): (None, [(2, long(0, True))]),
        (3, 0): ([(4, 4), (3, short(3, 1, True), 1), (3, short(3, 1, False), 1)], None),
        (3, 1): (None, [(2, long(1, False))]),
        (4, 0): (None, [(2, long(1, True))]),
        (5, 0): ([(1, short(5, 3, True)), (1, short(5, 3, False)), (2, long(0, True)), (2, long(0, False))], None),
        (5, 1): (None, [(2, long(1, True))]),
        (6, 0): ([(6, 2)], None),
        (6, 1): ([(6, 2)], None),
        (7, 0): (None, [(2, long(2, False))]),
        (7, 1): ([(2, long(1, False))], None),
        (8, 0): (None, [(2, long(1, False))]),
        (8, 1): ([(4, 2)], None),
        (9, 1): (None, [(2, long(1, True))]),
    }
    if variant != "main":
        plan[(1, 1)] = (None, [(2, long(0, False))])  # the IDR field
    if variant == "pair-op3":
        plan[(0, 0)] = (None, None)
        plan[(0, 1)] = (None, None)
        plan[(1, 0)] = ([(4, 1), (3, short(1, 0, True), 0), (3, short(1, 0, False), 0)],
                        [(0, short(1, 0, False))])
    frame_num = 0
    reset = False
    for k, pic in enumerate(pics):
        field = 1 + (k % 2 if not bottom_first else 1 - k % 2)
        idr = (pic[0][0] & 31) == 5
        second = k % 2
        marking, modify = plan.get((k // 2, second), (None, None))
        if idr and k:
            # x264's second IDR picture: a reference I field that ends every
            # reference.
            assert not second and seq.poc_type == 2
            marking = [(5,)]
            frame_num = (frame_num + 1) % max_frame_num
        elif not second:
            frame_num = 0 if idr else (frame_num + 1) % max_frame_num
        elif reset:
            frame_num = 0  # the pair of a field that ended every reference
        reset = marking == [(5,)]
        for nal in pic:
            put(slice_marked(nal, seq, frame_num, field, idr and k == 0, None, marking, modify))
elif mode == "structures":
    # The pictures of x264 streams of the same coding structure, one at the
    # full height and one or two at half of it: reference pictures from one
    # and B pictures from the other, frames or field pairs, so that the B
    # pictures predict from pictures of the other structure.
    #   structures <out> <ref-fields|ref-frames> <frames> <fields> [<bottom fields> [later]]
    # A field pair is a half-height picture twice as its two fields, or the
    # pictures of two half-height streams (of other content: fields of other
    # motion) as the top and the bottom field; "later" gives each bottom
    # field the order count after its top field's (else they share it).
    ref_fields = sys.argv[3] == "ref-fields"
    frame_sets, frames = pictures(open(sys.argv[4], "rb").read())
    field_sets, fields = pictures(open(sys.argv[5], "rb").read())
    bottoms = pictures(open(sys.argv[6], "rb").read())[1] if len(sys.argv) > 6 else fields
    later = len(sys.argv) > 7 and sys.argv[7] == "later"
    assert len(frames) == len(fields) == len(bottoms)
    assert [n for n in frame_sets if (n[0] & 31) == 8] == [n for n in field_sets if (n[0] & 31) == 8]
    for nal in field_sets:
        put(sps_fields(nal, seq) if (nal[0] & 31) == 7 else nal)
    for k in range(len(frames)):
        b = Bits(unescape(frames[k][0][1:]))
        b.ue()
        is_b = b.ue() % 5 == 1
        b.ue()
        frame_num = b.u(seq.log2_frame_num)
        idr = (frames[k][0][0] & 31) == 5
        if is_b != ref_fields:
            for field, pic in ((1, fields[k]), (2, bottoms[k])):
                for nal in pic:
                    put(slice_as(nal, seq, frame_num, field, idr and field == 1, True,
                                 1 if later and field == 2 else 0)[0])
        else:
            for nal in frames[k]:
                put(slice_as(nal, seq, frame_num, 0, idr)[0])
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
# noise (a fade for the weighted prediction), whose seed is $seed (11).
x264enc() {
  local out=$1 w=$2 h=$3 n=$4 noise=$5
  shift 5
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=50,noise=alls=${noise}:allf=t:all_seed=${seed:-11}${vf:+,$vf}" \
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

# mirrored <name> <width> <frame height> <frames> <noise> <l1-other|lt-first> [x264 options...]:
# as doubled, the bottom fields from x264's coding of the mirrored pictures
# (other motion than the top fields'), with the rewrite's option: each
# bottom B field's list 1 led by the top field of the picture decoded
# last, or the IDR frame long-term and first in the B fields' list 0.
mirrored() {
  local name=$1 w=$2 h=$3 n=$4 noise=$5 option=$6
  shift 6
  local f=tqavc3/$name.264
  x264enc "$f.progressive" "$w" $((h / 2)) "$n" "$noise" "$@"
  vf=hflip seed=12 x264enc "$f.bottoms" "$w" $((h / 2)) "$n" "$noise" "$@"
  python3 tqavc3/rewrite.py doubled "$f" "$f.progressive" "$f.bottoms" "$option"
  rm -f "$f.progressive" "$f.bottoms"
  decoded "$name" "$w" "$h" "$n"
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

# longterm <name> <width> <frame height> <frames> <noise> <first parity> <variant> [x264 options...]:
# as fields, with the long-term marking and list modifications of the
# rewrite's plan (x264 --ref 1, each slice one reference).
longterm() {
  local name=$1 w=$2 h=$3 n=$4 noise=$5 first=$6 variant=$7
  shift 7
  local f=tqavc3/$name.264
  x264enc "$f.progressive" "$w" $((h / 2)) $((2 * n)) "$noise" "$@"
  python3 tqavc3/rewrite.py longterm "$f" "$first" "$f.progressive" "$variant"
  rm -f "$f.progressive"
}

# structures <name> <width> <height> <frames> <noise> <ref-fields|ref-frames> <later|same> [x264 options...]:
# x264 codes the pictures at the full height and twice at half of it (the
# second time mirrored, for bottom fields of other motion); reference
# pictures come as field pairs and B pictures as frames, or the other way
# round; "later" gives bottom fields the order count after their top
# field's.
structures() {
  local name=$1 w=$2 h=$3 n=$4 noise=$5 pattern=$6 order=$7
  shift 7
  local f=tqavc3/$name.264
  x264enc "$f.frames" "$w" "$h" "$n" "$noise" "$@"
  x264enc "$f.fields" "$w" $((h / 2)) "$n" "$noise" "$@"
  vf=hflip seed=12 x264enc "$f.bottoms" "$w" $((h / 2)) "$n" "$noise" "$@"
  python3 tqavc3/rewrite.py structures "$f" "$pattern" "$f.frames" "$f.fields" "$f.bottoms" "$order"
  rm -f "$f.frames" "$f.fields" "$f.bottoms"
  decoded "$name" "$w" "$h" "$n"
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

# B fields: spatial and temporal direct prediction, with and without
# implicit weights, B fields as references (the pyramid).
doubled b_spatial   176 288 12 10 --profile main --no-cabac --bframes 2 --b-adapt 0 --b-pyramid none \
  --direct spatial --ref 2 --partitions all --no-weightb --keyint 24
doubled b_implicit  160 192 12 10 --profile main --no-cabac --bframes 3 --b-adapt 0 --b-pyramid none \
  --direct spatial --ref 3 --weightb --keyint 24
doubled b_temporal  96 64 6 10 --profile main --no-cabac --bframes 1 --b-adapt 0 --direct temporal
doubled b_temporal_pyramid 160 192 12 10 --profile main --no-cabac --bframes 3 --b-adapt 0 --b-pyramid normal \
  --direct temporal --ref 3 --partitions all --weightb --keyint 24
# The colocated field of the other parity (bottom B fields whose list 1
# starts with a top field); a long-term list 0 picture (the vector goes
# whole to list 0; implicit weights of 32).
mirrored b_temporal_parity 160 192 12 10 l1-other --profile main --no-cabac --bframes 1 --b-adapt 0 \
  --b-pyramid none --direct temporal --ref 3 --partitions all --no-weightb --keyint 24
mirrored b_temporal_long   160 192 9 10 lt-first --profile main --no-cabac --bframes 2 --b-adapt 0 \
  --b-pyramid none --direct temporal --ref 2 --partitions all --weightb --keyint 24

# B pictures whose colocated picture has the other structure: frame B
# pictures after field pairs (the colocated field chosen by order count:
# the bottom one when both fields share theirs, the top one when the bottom
# field comes later) and field B pictures after frames, in both direct modes.
bopts=(--profile main --no-cabac --bframes 2 --b-adapt 0 --b-pyramid none --ref 2 --partitions all --no-weightb
  --keyint 24)
structures x_frame_b_temporal 160 128 10 10 ref-fields same  "${bopts[@]}" --direct temporal
structures x_frame_b_spatial  160 128 10 10 ref-fields later "${bopts[@]}" --direct spatial
structures x_field_b_temporal 160 128 10 10 ref-frames same  "${bopts[@]}" --direct temporal
structures x_field_b_spatial  160 128 10 10 ref-frames same  "${bopts[@]}" --direct spatial

# Long-term references in fields: an IDR field marked long-term and its
# pair joining it, operations 1 to 6 on fields of either parity, list
# modifications naming long-term fields, top or bottom field first.
ltopts=(--profile main --no-cabac --ref 1 --partitions all --keyint 20)
longterm lt_fields     176 288 12 10 top    main "${ltopts[@]}"
decoded lt_fields 176 288 12
longterm lt_fields_bff 176 288 12 10 bottom main "${ltopts[@]}"
decoded lt_fields_bff 176 288 12
# A field that predicts from the first field of the long-term IDR pair.
# ffmpeg drops that field's marking when its pair joins it (against the
# standard, which keeps a pair's first field): the truth is ffmpeg's
# decoding of the same pictures with the IDR frame made long-term by
# operation 3 in the next field, which leaves the same references.
longterm lt_pair       176 288 12 10 top    pair "${ltopts[@]}"
longterm lt_pair_op3   176 288 12 10 top    pair-op3 "${ltopts[@]}"
decoded lt_pair_op3 176 288 12
mv tqavc3/lt_pair_op3.264.yuv tqavc3/lt_pair.264.yuv
rm tqavc3/lt_pair_op3.264
sed -i 's/^lt_pair_op3 /lt_pair /' "$index"

mkdir -p tqavc3/seeds
for s in f_intra_db f_p_ref4 f_p_8x8 f_p_slices m_paff b_spatial b_temporal x_frame_b_temporal lt_fields; do
  head -c 6000 "tqavc3/$s.264" > "tqavc3/seeds/$s.264"
done
rm -f tqavc3/rewrite.py
