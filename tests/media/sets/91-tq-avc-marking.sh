# H.264 streams of reference marking and order counts for Tansoq's own H.264
# decoder, each with ffmpeg's decoding as raw 4:2:0 pictures in display
# order:
#   tqavc4/<name>.264       the Annex B stream
#   tqavc4/<name>.264.yuv   ffmpeg's decoding, raw 4:2:0 planes
# tqavc4/index.txt lists "<name> <width> <height> <pictures>" for the tests.
#
# x264 writes none of this syntax, so its streams (CAVLC, no weighted
# prediction) are rewritten: each slice header is read whole and written
# again with other frame numbers, order counts or marking, the slice data as
# it was. ffmpeg's decoding of the rewritten stream is the truth, unless a
# stream says otherwise.
mkdir -p tqavc4
index=tqavc4/index.txt
: > "$index"

# The rewrite (tqavc4/marking.py, removed at the end):
#   <out> <in> missing-ops        operations 1, 2 and 3 on pictures that are
#                                 not held, with the operation 1 that stands
#                                 for the sliding window (frames)
#   <out> <in> missing-field-ops  the same in a stream of field pairs (the
#                                 pictures of half the height as fields)
#   <out> <in> fields             the field pairs alone
#   <out> <in> fields-nonref      the field pairs, the bottom field of the
#                                 fourth frame not a reference
#   <out> <in> overflow           marking that frees nothing in place of the
#                                 sliding window, and long-term pictures past
#                                 max_num_ref_frames 1
#   <out> <in> mmco5-bottom <D>   x264's second IDR picture as an I frame with
#                                 operation 5 whose bottom field comes D before
#                                 its top one, the pictures after it counted
#                                 on from its top field
#   <out> <in> gap-unflagged      frame_num skips one number from the seventh
#                                 picture on, without
#                                 gaps_in_frame_num_value_allowed_flag (two
#                                 reference frames)
#   <out> <in> gap-flagged        the same skip with the flag, one reference
#                                 frame
#   <out> <in> gap-two            frame_num skips two numbers from the seventh
#                                 picture on, two reference frames, without
#                                 the flag (both references are gap frames)
#   <out> <in> op1-range          operation 1 in place of the sliding window,
#                                 its difference_of_pic_nums_minus1 past
#                                 MaxPicNum (MaxFrameNum: the previous
#                                 picture, modulo MaxPicNum)
#   <out> <in> lt-beyond          operations 6 and 3 with long-term indices
#                                 that no operation 4 allowed (two reference
#                                 frames)
#   <out> <in> no-output          no_output_of_prior_pics_flag on every IDR
#                                 picture after the first
cat > tqavc4/marking.py <<'PY'
import sys

from h264_syntax import Bits, escape, se_bits, strip_stop, ue_bits, units, unescape, with_stop


class Sps:
    """The fields of a sequence set the slice headers depend on, and the
    set's bits split around the fields the rewrite may change."""

    def __init__(self, nal):
        b = Bits(unescape(nal[1:]))
        self.head = nal[:1]
        profile = b.u(8)
        b.u(16)
        b.ue()
        if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128):
            assert b.ue() == 1  # 4:2:0
            b.ue(); b.ue(); b.u(1)
            assert b.u(1) == 0  # no scaling matrices in the set
        self.log2_frame_num = b.ue() + 4
        self.front = b.bits[:b.pos - len(ue_bits(self.log2_frame_num - 4))]
        self.poc_type = b.ue()
        assert self.poc_type in (0, 2)
        self.log2_poc = b.ue() + 4 if self.poc_type == 0 else None
        self.refs = b.ue()
        self.gaps = b.u(1)
        w, h = b.ue(), b.ue()
        self.size = ue_bits(w) + ue_bits(h)
        self.frame_mbs_only = b.u(1)
        assert self.frame_mbs_only
        self.rest = strip_stop(b.bits[b.pos:])

    def unit(self):
        bits = self.front + ue_bits(self.log2_frame_num - 4) + ue_bits(self.poc_type)
        if self.poc_type == 0:
            bits += ue_bits(self.log2_poc - 4)
        bits += ue_bits(self.refs) + str(self.gaps) + self.size + ("1" if self.frame_mbs_only else "00") + self.rest
        return self.head + escape(with_stop(bits))


class Pps:
    def __init__(self, nal):
        b = Bits(unescape(nal[1:]))
        self.head = nal[:1]
        b.ue(); b.ue()
        assert b.u(1) == 0  # CAVLC: the slice data follows the header unaligned
        self.front = b.bits[:b.pos]
        self.bottom_poc = b.u(1)
        at = b.pos
        assert b.ue() == 0  # one slice group
        self.num_ref = [b.ue() + 1, b.ue() + 1]
        assert b.u(1) == 0 and b.u(2) == 0  # no weighted prediction
        b.se(); b.se(); b.se(); b.u(1); b.u(1)
        self.redundant = b.u(1)
        self.rest = strip_stop(b.bits[at:])

    def unit(self):
        return self.head + escape(with_stop(self.front + str(self.bottom_poc) + self.rest))


class Slice:
    """A slice header read whole; unit() writes it back with whatever was
    changed, then the slice data as it was."""

    def __init__(self, nal, sps, pps):
        self.sps, self.pps = sps, pps
        self.ref_idc = nal[0] >> 5
        self.idr = (nal[0] & 31) == 5
        b = Bits(unescape(nal[1:]))
        self.first_mb, self.type, self.pps_id = b.ue(), b.ue(), b.ue()
        self.frame_num = b.u(sps.log2_frame_num)
        self.field = 0
        if not sps.frame_mbs_only and b.u(1):
            self.field = 1 + b.u(1)
        self.idr_pic_id = b.ue() if self.idr else None
        self.lsb, self.delta_bottom = 0, 0
        if sps.poc_type == 0:
            self.lsb = b.u(sps.log2_poc)
            if pps.bottom_poc and not self.field:
                self.delta_bottom = b.se()
        if pps.redundant:
            assert b.ue() == 0
        kind = self.type % 5
        self.direct = b.u(1) if kind == 1 else None
        self.override = None
        if kind in (0, 1) and b.u(1):
            self.override = [b.ue() + 1] + ([b.ue() + 1] if kind == 1 else [])
        self.modify = []
        for _ in range({0: 1, 1: 2}.get(kind, 0)):
            ops = None
            if b.u(1):
                ops = []
                while (idc := b.ue()) != 3:
                    ops.append((idc, b.ue()))
            self.modify.append(ops)
        self.no_output = self.long_term = 0
        self.marking = None  # None: the sliding window; else the operations
        if self.ref_idc:
            if self.idr:
                self.no_output, self.long_term = b.u(1), b.u(1)
            elif b.u(1):
                self.marking = []
                while (op := b.ue()) != 0:
                    self.marking.append((op,) + tuple(b.ue() for _ in range({1: 1, 2: 1, 3: 2, 4: 1, 6: 1}.get(op, 0))))
        self.tail = strip_stop(b.bits[b.pos:])

    def unit(self):
        sps, pps = self.sps, self.pps
        bits = ue_bits(self.first_mb) + ue_bits(self.type) + ue_bits(self.pps_id)
        bits += format(self.frame_num, f"0{sps.log2_frame_num}b")
        if not sps.frame_mbs_only:
            bits += "1" + str(self.field - 1) if self.field else "0"
        if self.idr:
            bits += ue_bits(self.idr_pic_id)
        if sps.poc_type == 0:
            bits += format(self.lsb % (1 << sps.log2_poc), f"0{sps.log2_poc}b")
            if pps.bottom_poc and not self.field:
                bits += se_bits(self.delta_bottom)
        if pps.redundant:
            bits += ue_bits(0)
        kind = self.type % 5
        if kind == 1:
            bits += str(self.direct)
        if kind in (0, 1):
            bits += "1" + "".join(ue_bits(n - 1) for n in self.override) if self.override else "0"
        for ops in self.modify:
            bits += "0" if ops is None else "1" + "".join(ue_bits(i) + ue_bits(v) for i, v in ops) + ue_bits(3)
        if self.ref_idc:
            if self.idr:
                bits += str(self.no_output) + str(self.long_term)
            elif self.marking is None:
                bits += "0"
            else:
                bits += "1" + "".join("".join(ue_bits(v) for v in op) for op in self.marking) + ue_bits(0)
        head = (self.ref_idc << 5) | (5 if self.idr else 1)
        return bytes([head]) + escape(with_stop(bits + self.tail))


def read(path):
    """The stream's sequence and picture sets and its pictures, each a list
    of Slice."""
    sps = pps = None
    pics = []
    for nal in units(open(path, "rb").read()):
        kind = nal[0] & 31
        # A set repeated before each IDR picture is the same set.
        if kind == 7:
            sps = sps or Sps(nal)
        elif kind == 8:
            pps = pps or Pps(nal)
        elif kind in (1, 5):
            s = Slice(nal, sps, pps)
            if s.first_mb == 0:
                pics.append([])
            pics[-1].append(s)
    return sps, pps, pics


def write(path, sps, pps, pics):
    out = bytearray()
    for nal in [sps.unit(), pps.unit()] + [s.unit() for pic in pics for s in pic]:
        out += b"\x00\x00\x00\x01" + nal
    open(path, "wb").write(bytes(out))


out_name, in_name, mode = sys.argv[1], sys.argv[2], sys.argv[3]
sps, pps, pics = read(in_name)


def mark(k, ops):
    for s in pics[k]:
        s.marking = ops


def as_fields():
    """Pictures 2n and 2n + 1 become the top and bottom field of frame n; an
    IDR picture's second field is a reference I or P field."""
    sps.frame_mbs_only = 0
    for j, pic in enumerate(pics):
        for s in pic:
            s.field = 1 + j % 2
            s.frame_num = j // 2
            if j == 1:
                s.idr = False


if mode == "missing-ops":
    # Operation 1 on the picture 5 frames back (slid out long ago), 2 on an
    # empty long-term index, 3 moving the picture 4 frames back into an empty
    # index, then 1 dropping the previous picture (max_num_ref_frames 1).
    for k in (6, 9, 12):
        mark(k, [(1, 5), (2, 0), (4, 1), (3, 4, 0), (1, 0)])
elif mode in ("fields", "fields-nonref"):
    as_fields()
    if mode == "fields-nonref":
        # The bottom field of frame 3 is not a reference.
        for s in pics[7]:
            s.ref_idc = 0
            s.marking = None
elif mode == "missing-field-ops":
    # Field picture numbers: 2 x frame_num + 1 for the current parity,
    # 2 x frame_num for the other.
    as_fields()
    for n in (3, 5):
        # First fields: missing fields of frame n - 3 and n - 4, an empty
        # long-term index, then both fields of frame n - 1.
        mark(2 * n, [(1, 5), (2, 0), (4, 1), (3, 7, 0), (1, 1), (1, 2)])
    # A second field: a field of frame 1, gone since frame 3, and long-term
    # field 1 (none).
    mark(2 * 4 + 1, [(1, 6), (2, 1)])
elif mode == "overflow":
    # max_num_ref_frames 1: five pictures whose operation 4 frees nothing
    # (each time the oldest short-term picture must go), a long-term picture
    # beside a short-term one (which goes) and then leaving, again a
    # long-term picture beside a short-term one, then two long-term ones
    # (the lower index goes).
    plan = {1: [(4, 0)], 2: [(4, 0)], 3: [(4, 0)], 4: [(4, 0)], 5: [(4, 0)], 6: [(4, 1), (6, 0)], 7: [(2, 0)],
            8: [(4, 2), (6, 1)], 9: [(4, 3), (6, 2)], 10: [(2, 2)]}
    for k, ops in plan.items():
        mark(k, ops)
elif mode == "mmco5-bottom":
    # The pictures after it keep x264's order relative to it: their counts
    # are counted on from its top field's, D after its frame count.
    d = int(sys.argv[4])
    pps.bottom_poc = 1
    idrs = [k for k, pic in enumerate(pics) if pic[0].idr]
    at, end = idrs[1], idrs[2] if len(idrs) > 2 else len(pics)
    prev_ref = max(p[0].frame_num for p in pics[:at] if p[0].ref_idc)
    for s in pics[at]:
        s.idr = False
        s.frame_num = prev_ref + 1
        s.marking = [(5,)]
        s.delta_bottom = -d
    for pic in pics[at + 1:end]:
        for s in pic:
            s.lsb += d
elif mode in ("gap-unflagged", "gap-flagged", "gap-two"):
    skip = 2 if mode == "gap-two" else 1
    sps.refs = 1 if mode == "gap-flagged" else 2
    sps.gaps = 1 if mode == "gap-flagged" else 0
    for pic in pics[6:]:
        for s in pic:
            s.frame_num = (s.frame_num + skip) % (1 << sps.log2_frame_num)
elif mode == "op1-range":
    # max_num_ref_frames 1: the previous picture leaves, as the sliding
    # window would have it leave.
    for k in (6, 9):
        mark(k, [(1, 1 << sps.log2_frame_num)])
elif mode == "lt-beyond":
    # After the IDR picture no long-term index is allowed (no operation 4):
    # the fifth picture drops the fourth and becomes long-term index 2, the
    # sixth drops it again; the eighth drops the sixth and moves the seventh
    # to index 3.
    sps.refs = 2
    mark(4, [(1, 0), (6, 2)])
    mark(5, [(2, 2)])
    mark(7, [(1, 1), (3, 0, 3)])
elif mode == "no-output":
    for pic in [p for p in pics if p[0].idr][1:]:
        for s in pic:
            s.no_output = 1
write(out_name, sps, pps, pics)
PY

# x264enc <out> <width> <height> <pictures> [x264 options...]: x264's
# progressive CAVLC stream without weighted prediction.
x264enc() {
  local out=$1 w=$2 h=$3 n=$4
  shift 4
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25,noise=alls=10:allf=t:all_seed=7" \
    -frames:v "$n" -pix_fmt yuv420p -f yuv4mpegpipe - \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m --profile main --no-cabac --weightp 0 --no-scenecut \
      "$@" -o "$out" - 2>"$out.log" \
    || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
}

# decoded <name> <width> <height> <pictures> [<stream>]: ffmpeg's decoding of
# the stream (of <stream> when given) and the index line.
decoded() {
  local f=tqavc4/$1.264 bytes pictures
  "${FF[@]}" -threads 1 -i "${5:-$f}" -fps_mode passthrough -f rawvideo "$f.yuv"
  bytes=$(stat -c %s "$f.yuv")
  pictures=$((bytes / ($2 * $3 * 3 / 2)))
  [ "$pictures" = "$4" ] || { echo "$f: ffmpeg decoded $pictures of $4 pictures" >&2; return 1; }
  echo "$1 $2 $3 $pictures" >> "$index"
}

# rewritten <name> <width> <height> <pictures> <mode...> -- [x264 options...]
rewritten() {
  local name=$1 w=$2 h=$3 n=$4 mode=()
  shift 4
  while [ "$1" != -- ]; do mode+=("$1"); shift; done
  shift
  x264enc "tqavc4/$name.x264" "$w" "$h" "$n" "$@"
  python3 tqavc4/marking.py "tqavc4/$name.264" "tqavc4/$name.x264" "${mode[@]}"
}

# Operations on pictures that are not held change nothing: ffmpeg decodes
# the same pictures as x264's stream without them.
rewritten m_missing_ops 96 64 16 missing-ops -- --bframes 0 --ref 1 --keyint 40
decoded m_missing_ops 96 64 16
rewritten m_missing_field_ops 96 64 20 missing-field-ops -- --bframes 0 --ref 1 --keyint 40
decoded m_missing_field_ops 96 128 10

# References past max_num_ref_frames: the oldest short-term picture goes,
# with none the long-term one of the lowest index.
rewritten m_overflow 96 64 16 overflow -- --bframes 0 --ref 1 --keyint 40
decoded m_overflow 96 64 16

# A reference top field whose bottom field is not a reference: two fields
# that pair with no other, each its own picture, the top field still a
# reference of the frames after it. ffmpeg refuses such a pair (it drops
# the bottom field and the frame); the truth is ffmpeg's decoding of the
# same pictures with a reference bottom field, whose rows the lone fields
# hold (the bottom field predicts from the top one alone either way).
rewritten p_nonref_second 96 64 12 fields-nonref -- --bframes 0 --ref 1 --keyint 40
python3 tqavc4/marking.py tqavc4/p_pairs.264 tqavc4/p_nonref_second.x264 fields
decoded p_nonref_second 96 128 6 tqavc4/p_pairs.264
rm tqavc4/p_pairs.264

# Operation 5 in a frame whose bottom field comes first: the pictures after
# it count on from its top field's order count (here 12, after a bottom
# field of 0). ffmpeg counts them on from the picture's coded
# pic_order_cnt_lsb and keeps its own order count (against the standard,
# which counts them from its top field's count after it became relative to
# the frame's): the truth is ffmpeg's decoding of x264's stream, whose
# pictures and output order the rewrite keeps (B pictures of spatial direct
# prediction without implicit weights, which read no order count distance).
rewritten m_mmco5_bottom 96 64 16 mmco5-bottom 12 -- --bframes 1 --b-adapt 0 --b-pyramid none \
  --direct spatial --no-weightb --ref 1 --keyint 6
decoded m_mmco5_bottom 96 64 16 tqavc4/m_mmco5_bottom.x264

# A gap in frame_num without gaps_in_frame_num_value_allowed_flag (a lost
# reference picture): ffmpeg fills the gap with copies of the last picture;
# the picture after the gap predicts from the frame that stands for the
# lost one.
rewritten g_unflagged 96 64 12 gap-unflagged -- --bframes 0 --ref 1 --keyint 40
decoded g_unflagged 96 64 12

# The same skip with gaps_in_frame_num_value_allowed_flag (one reference
# frame), and a skip of two with two reference frames: both references of
# the picture after the gap are gap frames, copies of the last picture
# before it for ffmpeg.
rewritten g_flagged 96 64 12 gap-flagged -- --bframes 0 --ref 1 --keyint 40
decoded g_flagged 96 64 12
rewritten g_two 96 64 12 gap-two -- --bframes 0 --ref 1 --keyint 40
decoded g_two 96 64 12

# A picture number past MaxPicNum in operation 1 counts modulo MaxPicNum
# (ffmpeg's reading); long-term indices past MaxLongTermFrameIdx in
# operations 3 and 6 are taken as named; no_output_of_prior_pics_flag is not
# followed (ffmpeg outputs every picture: the truth).
rewritten m_op1_range 96 64 16 op1-range -- --bframes 0 --ref 1 --keyint 40
decoded m_op1_range 96 64 16
rewritten m_lt_beyond 96 64 16 lt-beyond -- --bframes 0 --ref 1 --keyint 40
decoded m_lt_beyond 96 64 16
rewritten m_no_output 96 64 16 no-output -- --bframes 1 --b-adapt 0 --b-pyramid none --no-weightb --ref 1 \
  --keyint 6
decoded m_no_output 96 64 16

rm -f tqavc4/*.x264 tqavc4/marking.py
