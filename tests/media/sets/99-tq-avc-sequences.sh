# H.264 streams whose sequence changes in the middle, and streams the
# transcoding H.264 decoder must refuse or bound, in tqavcq/:
#   joined_size.264    a 128x96 stream, then a 352x288 one (24 pictures each,
#                      B pictures, 3 references; the second noisy, its IDR
#                      slice larger than the largest slice of a 128x96
#                      picture): the second starts with its own parameter
#                      sets and IDR picture
#   joined_refs.264    a 176x144 stream of 3 references, then one of 16 (48
#                      pictures each)
#   <joined>.264.yuv   ffmpeg's decoding of the joined file, raw 4:2:0 planes
#                      of each picture at its own size
#   <joined>.ts        the same stream in a transport stream
#   lossless.264, .ts  x264 --qp 0: lossless, High 4:4:4 Predictive, 8-bit
#                      4:2:0, 128x96, 3 pictures
#   big_sps.264, .ts   one 128x96 Baseline picture whose sequence set claims
#                      8192x8192 (its slices hold the small picture)
# tqavcq/index.txt lists "<name> <width> <height> <pictures>" per part of
# each joined stream, the parts on one line.
mkdir -p tqavcq
index=tqavcq/index.txt
: > "$index"

# part <out.264> <width> <height> <frames> [x264 options...]; with $noise
# set, the pattern carries that much noise (large slices).
noise=
part() {
  local out=$1 w=$2 h=$3 n=$4
  shift 4
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25${noise:+,noise=alls=$noise:allf=t:all_seed=7}" \
    -frames:v "$n" -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --no-progress --threads 1 --demuxer y4m "$@" -o "$out" - 2>"$out.log" \
    || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
}

# joined <name> <w1> <h1> <n1> <options1> <w2> <h2> <n2> <options2> [noise2]: the two
# parts one after the other, ffmpeg's decoding (each picture at its own
# size) and the transport stream. x264 writes Matroska (it keeps the time
# stamps of B pictures); the Annex B parts are copied out of it, and the
# transport stream is the two parts' streams back to back, the second's
# times behind the first's (its decoding times after the first's last).
joined() {
  local name=$1 f=tqavcq/$1.264 bytes expect
  part tqavcq/a.tmp.mkv "$2" "$3" "$4" $5
  noise=${10:-} part tqavcq/b.tmp.mkv "$6" "$7" "$8" $9
  for p in a b; do
    "${FF[@]}" -i tqavcq/$p.tmp.mkv -c copy -bsf:v h264_mp4toannexb -f h264 tqavcq/$p.tmp.264
  done
  cat tqavcq/a.tmp.264 tqavcq/b.tmp.264 > "$f"
  "${FF[@]}" -i tqavcq/a.tmp.mkv -c copy -fflags +bitexact -flags +bitexact -f mpegts tqavcq/a.tmp.ts
  "${FF[@]}" -i tqavcq/b.tmp.mkv -c copy -fflags +bitexact -flags +bitexact \
    -output_ts_offset "$(( $4 * 4 + 8 ))0ms" -f mpegts tqavcq/b.tmp.ts
  cat tqavcq/a.tmp.ts tqavcq/b.tmp.ts > "tqavcq/$name.ts"
  rm -f tqavcq/?.tmp.*
  "${FF[@]}" -threads 1 -i "$f" -autoscale 0 -fps_mode passthrough -pix_fmt yuv420p -f rawvideo "$f.yuv"
  bytes=$(stat -c %s "$f.yuv")
  expect=$(( $2 * $3 * 3 / 2 * $4 + $6 * $7 * 3 / 2 * $8 ))
  [ "$bytes" = "$expect" ] || { echo "$f: ffmpeg decoded $bytes bytes, not $expect" >&2; return 1; }
  echo "$name $2 $3 $4 $6 $7 $8" >> "$index"
}

joined joined_size 128 96 24 "--bframes 3 --ref 3 --keyint 12" 352 288 24 "--bframes 3 --ref 3 --keyint 12 --qp 34" 20
joined joined_refs 176 144 48 "--bframes 3 --ref 3 --keyint 24" 176 144 48 "--bframes 3 --ref 16 --keyint 24"

part tqavcq/lossless.264 128 96 3 --qp 0
"${FF[@]}" -i tqavcq/lossless.264 -c copy -fflags +bitexact -flags +bitexact -f mpegts tqavcq/lossless.ts

# The rewrite (tqavcq/big.py, removed at the end): every sequence set of a
# Baseline or Main stream names another size in macroblocks.
cat > tqavcq/big.py <<'PY'
import sys

from h264_syntax import Bits, escape, pack, ue_bits, units, unescape

# big.py <in.264> <out.264> <width in macroblocks> <height in macroblocks>:
# every sequence parameter set of a Baseline or Main stream names the given
# size; all else stays (the slices still hold the small pictures).
src, dst, wmbs, hmbs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(src, 'rb').read()

def sps(payload):
    r = Bits(unescape(payload))
    out = format(r.u(24), '024b')
    profile = out[:8]
    assert int(profile, 2) in (66, 77), 'Baseline or Main only'
    for _ in range(2):
        out += ue_bits(r.ue())  # seq_parameter_set_id, log2_max_frame_num_minus4
    poc = r.ue()
    out += ue_bits(poc)
    if poc == 0:
        out += ue_bits(r.ue())
    assert poc != 1
    out += ue_bits(r.ue())      # max_num_ref_frames
    out += format(r.u(1), '01b')
    r.ue()
    r.ue()
    out += ue_bits(wmbs - 1) + ue_bits(hmbs - 1)
    out += r.bits[r.pos:]       # the rest, its stop bit and alignment included
    return escape(pack(out.rstrip('0')))

res = bytearray()
for nal in units(data):
    res += b'\x00\x00\x00\x01'
    if nal[0] & 31 == 7:
        res += nal[:1] + sps(nal[1:])
    else:
        res += nal
open(dst, 'wb').write(bytes(res))
PY
part tqavcq/small.tmp.264 128 96 1 --profile baseline
python3 tqavcq/big.py tqavcq/small.tmp.264 tqavcq/big_sps.264 512 512
rm -f tqavcq/small.tmp.264 tqavcq/big.py
"${FF[@]}" -i tqavcq/big_sps.264 -c copy -fflags +bitexact -flags +bitexact -f mpegts tqavcq/big_sps.ts
