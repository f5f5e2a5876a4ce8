# Sources of Tansoq's session end tests: runs that end in a failure, and
# sources whose picture size a target takes only in part or not at all.
# Into tqends/:
#   cropped.mp4     H.264 of 318x238 pictures (x264 codes 320x240 with a
#                   crop), 50 pictures at 25 a second
#   claim.mp4       320x240 H.264, 25 pictures, whose track header and sample
#                   entry claim 8192x8192
#   huge.mp4        tqavcq/big_sps.264 in MP4: one 128x96 picture whose
#                   sequence set, and so the sample entry ffmpeg writes for
#                   it, says 8192x8192
#   fragmented.mp4  320x240 H.264, 50 pictures, written as movie fragments
#                   (an empty movie box, a fragment per key picture)
#   tiny.ts         64x48 H.264 with AAC, 25 pictures
#   mbaff.ts        176x144 H.264 of macroblock-adaptive frame/field coding
#                   (x264 --tff), 8 pictures
#   mpeg2_422.ts    176x144 MPEG-2 video of 4:2:2 chroma, 12 pictures
#   garbled.ts      320x240 H.264 (25 pictures, no B pictures) whose slices
#                   keep their first 8 bytes, noise behind them: no picture
#                   decodes
#   bad_index.mp4   320x240 H.264 with AAC, 75 pictures, whose 31st video
#                   sample has the size 0x7FFFFFF0 in its sample size table
# needs: 99-tq-avc-sequences
mkdir -p tqends
BE=(-fflags +bitexact -flags +bitexact)
H264=(-c:v libx264 -threads 1 -pix_fmt yuv420p)

"${FF[@]}" -f lavfi -i testsrc2=size=318x238:rate=25 -frames:v 50 "${H264[@]}" "${BE[@]}" tqends/cropped.mp4
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 25 "${H264[@]}" "${BE[@]}" tqends/plain.tmp.mp4
"${FF[@]}" -i tqavcq/big_sps.264 -c copy "${BE[@]}" tqends/huge.mp4
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 50 "${H264[@]}" -g 25 "${BE[@]}" \
  -movflags frag_keyframe+empty_moov tqends/fragmented.mp4
"${FF[@]}" -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
  -frames:v 25 "${H264[@]}" -c:a aac -ac 1 "${BE[@]}" -f mpegts tqends/tiny.ts
src_y4m 176 144 8 | x264 --quiet --no-progress --threads 1 --demuxer y4m --profile main --tff \
  -o tqends/mbaff.tmp.mkv - 2>/dev/null
"${FF[@]}" -i tqends/mbaff.tmp.mkv -c copy "${BE[@]}" -f mpegts tqends/mbaff.ts
"${FF[@]}" -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 12 -pix_fmt yuv422p -c:v mpeg2video -g 6 \
  "${BE[@]}" -f mpegts tqends/mpeg2_422.ts
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 25 "${H264[@]}" -bf 0 \
  -bsf:v h264_mp4toannexb -f h264 tqends/garbled.tmp.264
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=3" "${H264[@]}" -c:a aac -ac 1 "${BE[@]}" \
  tqends/indexed.tmp.mp4

# The rewrites (tqends/rewrite.py, removed at the end):
#   claim <in.mp4> <out.mp4> <w> <h>  the video track's header and its avc1
#                                     sample entry claim w x h
#   garble <in.264> <out.264>         every slice keeps its first 8 bytes,
#                                     noise (no zero byte) follows
#   index <in.mp4> <out.mp4> <n>      entry n (from 0) of the first sample
#                                     size table becomes 0x7FFFFFF0
cat > tqends/rewrite.py <<'PY'
import struct
import sys

from h264_syntax import units

what, src, dst = sys.argv[1:4]
d = bytearray(open(src, 'rb').read())
if what == 'claim':
    w, h = int(sys.argv[4]), int(sys.argv[5])
    entry = d.find(b'stsd') + 12  # the first entry: behind the version, flags and count
    assert entry > 12 and d[entry + 4:entry + 8] == b'avc1'
    struct.pack_into('>HH', d, entry + 32, w, h)
    at = 0
    while True:
        at = d.find(b'tkhd', at + 1)
        assert at > 0
        field = at - 4 + (96 if d[at + 4] == 1 else 84)
        if struct.unpack('>I', d[field:field + 4])[0]:  # the video track: a size of its own
            struct.pack_into('>II', d, field, w << 16, h << 16)
            break
elif what == 'garble':
    state = 12345
    out = bytearray()
    for nal in units(bytes(d)):
        out += b'\x00\x00\x00\x01'
        if nal[0] & 31 in (1, 5):
            out += nal[:8]
            for _ in range(len(nal) - 8):
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                out.append((state >> 16) & 0xFF or 0x55)
        else:
            out += nal
    d = out
elif what == 'index':
    n = int(sys.argv[4])
    at = d.find(b'stsz')
    assert at > 4 and struct.unpack('>I', d[at + 8:at + 12])[0] == 0  # sizes listed one by one
    assert n < struct.unpack('>I', d[at + 12:at + 16])[0]
    struct.pack_into('>I', d, at + 16 + 4 * n, 0x7FFFFFF0)
open(dst, 'wb').write(bytes(d))
PY
python3 tqends/rewrite.py claim tqends/plain.tmp.mp4 tqends/claim.mp4 8192 8192
python3 tqends/rewrite.py garble tqends/garbled.tmp.264 tqends/garbled.tmp2.264
"${FF[@]}" -r 25 -i tqends/garbled.tmp2.264 -c copy "${BE[@]}" -f mpegts tqends/garbled.ts 2>/dev/null
python3 tqends/rewrite.py index tqends/indexed.tmp.mp4 tqends/bad_index.mp4 30
rm -f tqends/*.tmp* tqends/rewrite.py
