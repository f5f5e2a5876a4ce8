# H.264 streams that lost pictures, as a camera file, a transport stream or
# an RTP recording loses them: x264's streams (no B pictures, so every
# picture is a reference and the ones after a loss predict across it) with
# the slices of some pictures taken out, or a slice cut short. In losses/:
#   <name>.264            the Annex B stream
#   <name>.264.yuv        ffmpeg's decoding, raw 4:2:0 planes in output order
#   <name>.264.framemd5   the MD5 of each of those pictures
#   <name>.mp4            the same stream in MP4 (25 pictures a second), with
#   <name>.mp4.framemd5   ffmpeg's decoding of it
#   <name>.ts             the same stream in a transport stream
# index.txt lists "<name> <width> <height> <pictures> <first>" for the
# tests: ffmpeg's picture count and the first picture that the loss touches
# (the pictures before it are whole).
#
# And one stream that is whole but claims more reference frames than its
# level's picture buffer holds (x264 --level 2 --ref 8 at 352x288: 8 frames
# of 396 macroblocks where level 2 holds 2376): level2_ref8.mp4 with its
# .framemd5, level2_ref8.264 with its .264.yuv and .264.framemd5.
mkdir -p losses
index=losses/index.txt
: > "$index"
BE=(-fflags +bitexact -flags +bitexact)

# losses/cut.py <out> <in> drop <first> <last> | half <picture>: the pictures
# first..last (counted from 0 in decoding order) lose all their slices, or
# the picture's slice loses the second half of its bytes.
cat > losses/cut.py <<'PY'
import sys

from h264_syntax import units

out_name, in_name, mode = sys.argv[1], sys.argv[2], sys.argv[3]
args = [int(a) for a in sys.argv[4:]]
picture = -1
out = bytearray()
for nal in units(open(in_name, "rb").read()):
    kind = nal[0] & 31
    if kind in (1, 5):
        # first_mb_in_slice 0 (a single 1 bit) starts a picture.
        if nal[1] & 0x80:
            picture += 1
        if mode == "drop" and args[0] <= picture <= args[1]:
            continue
        if mode == "half" and picture == args[0]:
            nal = nal[:len(nal) // 2]
    out += b"\x00\x00\x00\x01" + nal
open(out_name, "wb").write(bytes(out))
PY

# x264 <out.264> <width> <height> <pictures> [x264 options...]
encode() {
  local out=$1 w=$2 h=$3 n=$4
  shift 4
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25,noise=alls=8:allf=t:all_seed=3" \
    -frames:v "$n" -pix_fmt yuv420p -f yuv4mpegpipe - \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m --bframes 0 --no-scenecut "$@" -o "$out" - 2>"$out.log" \
    || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
}

# made <name> <width> <height> <pictures> <first>: the containers and
# ffmpeg's decodings of losses/<name>.264, and its index line; <pictures> is
# what ffmpeg must give.
made() {
  local f=losses/$1 bytes pictures
  "${FF[@]}" -threads 1 -f h264 -i "$f.264" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$f.264.yuv"
  bytes=$(stat -c %s "$f.264.yuv")
  pictures=$((bytes / ($2 * $3 * 3 / 2)))
  [ "$pictures" = "$4" ] || { echo "$f: ffmpeg decoded $pictures of $4 pictures" >&2; return 1; }
  "${FF[@]}" -fflags +genpts -r 25 -f h264 -i "$f.264" -c copy "${BE[@]}" "$f.mp4"
  "${FF[@]}" -fflags +genpts -r 25 -f h264 -i "$f.264" -c copy "${BE[@]}" -f mpegts "$f.ts"
  "${FF[@]}" -threads 1 -f h264 -i "$f.264" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 "$f.264.framemd5"
  "${FF[@]}" -threads 1 -i "$f.mp4" -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 "$f.mp4.framemd5"
  echo "$1 $2 $3 $pictures $5" >> "$index"
}

# lost <name> <width> <height> <pictures> drop <first> <last> -- [x264 options...]
# lost <name> <width> <height> <pictures> half <picture> -- [x264 options...]
lost() {
  local name=$1 w=$2 h=$3 n=$4 mode=$5 first=$6 last=$6 pictures=$4
  shift 6
  if [ "$mode" = drop ]; then
    last=$1
    shift
    pictures=$((n - (last - first + 1)))
  fi
  [ "$1" = -- ] && shift
  encode "losses/$name.x264" "$w" "$h" "$n" "$@"
  if [ "$mode" = drop ]; then
    python3 losses/cut.py "losses/$name.264" "losses/$name.x264" drop "$first" "$last"
  else
    python3 losses/cut.py "losses/$name.264" "losses/$name.x264" half "$first"
  fi
  rm -f "losses/$name.x264"
  made "$name" "$w" "$h" "$pictures" "$first"
}

# The eleventh picture lost, with three reference frames and with one; the
# eleventh to the thirteenth lost with three (every reference frame of the
# fourteenth picture is lost).
lost r3_lost11 320 240 60 drop 10 10 -- --ref 3
lost r1_lost11 320 240 60 drop 10 10 -- --ref 1
lost r3_lost11_13 320 240 60 drop 10 12 -- --ref 3
# A small stream, one reference frame: the sixth picture lost, or its slice
# cut in half (ffmpeg conceals the rest of that picture its own way: only
# the pictures before it are compared).
lost s_lost6 96 64 16 drop 5 5 -- --ref 1
lost s_half6 96 64 16 half 5 -- --ref 1

# More reference frames than the level's buffer holds.
encode losses/level2_ref8.264 352 288 24 --level 2 --ref 8
made level2_ref8 352 288 24 24

rm -f losses/cut.py
