# Hostile and damaged MP4 files: one ffmpeg clip whose boxes are rewritten,
# for the demultiplexer, the sessions, the engine and the fuzz corpora.
# Into hostile/:
#   base.mp4           176x144 H.264, 50 pictures at 25 a second (an IDR
#                      picture every 25, no B pictures), mono AAC at 48 kHz, 2 s;
#                      the movie box at the end, so that rewriting it moves
#                      no sample; with base.mp4.framemd5, .pcm and .json
#   stts_2p31.mp4      the first video decode delta is 2^31
#   stts_max.mp4       every video decode delta is 0x7FFFFFFF
#   sound_jpeg.mp4     the sound entry's four-character code is 'jpeg' (its
#                      esds still says AAC); the sound's first sample comes
#                      before the first picture
#   jpeg_beside.mp4    the video track's first sample entry is a 'jpeg' copy
#                      of its avc1 entry, used by no sample; the avc1 entry
#                      comes second and every sample refers to it
#   nal0_s0.mp4        the first NAL length of video sample 0 is 0
#   nal0_s5.mp4        the same in video sample 5
#   nalff_s30.mp4      the first NAL length of video sample 30 is 0xFFFFFFFF
#   empty_u32.mp4      an empty edit of 2^32-1 movie ticks in front of the
#                      video's edit
#   empty_u63.mp4      the same of 2^63 ticks (a version 1 edit list)
#   empty_9999.mp4     9,999 empty edits of one hour each in front of it
#   mdhd_ts0.mp4       the video media timescale is 0
#   mvhd_ts0.mp4       the movie timescale is 0 (the edit lists stay)
#   edit_past.mp4      the video edit starts 10 s into media of 2 s
#   mdhd_dur_ff.mp4    the video media duration is 0xFFFFFFFF
mkdir -p hostile
BE=(-fflags +bitexact -flags +bitexact)

"${FF[@]}" -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -t 2 -c:v libx264 -threads 1 -pix_fmt yuv420p -x264-params keyint=25:min-keyint=25:scenecut=0:bframes=0 \
  -c:a aac -aac_pns 0 -ac 1 -b:a 48k "${BE[@]}" hostile/base.mp4

# The rewrites (hostile/rewrite.py, removed at the end): rewrite.py <what>
# <in.mp4> <out.mp4>; the boxes are parsed into a tree, changed and written
# again with their sizes.
cat > hostile/rewrite.py <<'PY'
import struct
import sys

CONTAINERS = {b'moov', b'trak', b'mdia', b'minf', b'stbl', b'edts', b'dinf'}


def parse(b):
    out = []
    p = 0
    while p + 8 <= len(b):
        n, t = struct.unpack('>I4s', b[p:p + 8])
        assert n >= 8 and p + n <= len(b)
        body = b[p + 8:p + n]
        out.append([t, parse(body) if t in CONTAINERS else bytearray(body)])
        p += n
    return out


def write(boxes):
    out = bytearray()
    for t, body in boxes:
        data = write(body) if isinstance(body, list) else body
        out += struct.pack('>I4s', len(data) + 8, t) + data
    return out


def child(boxes, t):
    return next(b for b in boxes if b[0] == t)


def track(tree, handler):
    for t, body in child(tree, b'moov')[1]:
        if t == b'trak' and child(child(body, b'mdia')[1], b'hdlr')[1][8:12] == handler:
            return body
    raise KeyError(handler)


def stbl(trak, t):
    return child(child(child(child(trak, b'mdia')[1], b'minf')[1], b'stbl')[1], t)[1]


def sample_offset(trak, n):
    """The file offset of sample n (from 0) of a track."""
    sizes = stbl(trak, b'stsz')
    fixed, count = struct.unpack('>II', sizes[4:12])
    size = [fixed] * count if fixed else list(struct.unpack('>%dI' % count, sizes[12:12 + 4 * count]))
    stsc = stbl(trak, b'stsc')
    runs = [struct.unpack('>III', stsc[8 + 12 * i:20 + 12 * i]) for i in range(struct.unpack('>I', stsc[4:8])[0])]
    stco = stbl(trak, b'stco')
    chunks = list(struct.unpack('>%dI' % struct.unpack('>I', stco[4:8])[0], stco[8:]))
    sample = 0
    for c, offset in enumerate(chunks, 1):
        per = [r[1] for r in runs if r[0] <= c][-1]
        for _ in range(per):
            if sample == n:
                return offset
            offset += size[sample]
            sample += 1
    raise IndexError(n)


def edits(trak, entries, version=0):
    """The track's edit list becomes entries of (duration, media time)."""
    form = '>QqI' if version else '>IiI'
    body = bytearray(struct.pack('>II', version << 24, len(entries)))
    for duration, media in entries:
        body += struct.pack(form, duration, media, 0x10000)
    child(child(trak, b'edts')[1], b'elst')[1][:] = body


def first_edit(trak):
    elst = child(child(trak, b'edts')[1], b'elst')[1]
    return struct.unpack('>Ii', elst[8:16])


what, src, dst = sys.argv[1:4]
data = bytearray(open(src, 'rb').read())
tree = parse(data)
video, sound = track(tree, b'vide'), track(tree, b'soun')
mdhd = child(child(video, b'mdia')[1], b'mdhd')[1]
mvhd = child(child(tree, b'moov')[1], b'mvhd')[1]
assert mdhd[0] == 0 and mvhd[0] == 0
movie_scale = struct.unpack('>I', mvhd[12:16])[0]

if what.startswith('stts'):
    stts = stbl(video, b'stts')
    runs = [struct.unpack('>II', stts[8 + 8 * i:16 + 8 * i]) for i in range(struct.unpack('>I', stts[4:8])[0])]
    deltas = [d for count, d in runs for _ in range(count)]
    deltas = [2 ** 31] + deltas[1:] if what == 'stts_2p31' else [0x7FFFFFFF] * len(deltas)
    body = bytearray(struct.pack('>II', 0, len(deltas)))
    for d in deltas:
        body += struct.pack('>II', 1, d)
    stts[:] = body
elif what == 'sound_jpeg':
    stsd = stbl(sound, b'stsd')
    assert stsd[12:16] == b'mp4a'
    stsd[12:16] = b'jpeg'
elif what == 'jpeg_beside':
    stsd = stbl(video, b'stsd')
    entry = stsd[8:8 + struct.unpack('>I', stsd[8:12])[0]]
    assert entry[4:8] == b'avc1' and struct.unpack('>I', stsd[4:8])[0] == 1
    jpeg = bytearray(entry)
    jpeg[4:8] = b'jpeg'
    stsd[:] = stsd[:4] + struct.pack('>I', 2) + jpeg + entry
    stsc = stbl(video, b'stsc')
    for i in range(struct.unpack('>I', stsc[4:8])[0]):
        struct.pack_into('>I', stsc, 16 + 12 * i, 2)
elif what.startswith('nal'):
    value = 0 if what.startswith('nal0') else 0xFFFFFFFF
    at = sample_offset(video, int(what.split('_s')[1]))
    struct.pack_into('>I', data, at, value)
elif what == 'empty_u32':
    edits(video, [(0xFFFFFFFF, -1), first_edit(video)])
elif what == 'empty_u63':
    edits(video, [(2 ** 63, -1), first_edit(video)], version=1)
elif what == 'empty_9999':
    edits(video, [(3600 * movie_scale, -1)] * 9999 + [first_edit(video)])
elif what == 'mdhd_ts0':
    struct.pack_into('>I', mdhd, 12, 0)
elif what == 'mvhd_ts0':
    struct.pack_into('>I', mvhd, 12, 0)
elif what == 'edit_past':
    scale = struct.unpack('>I', mdhd[12:16])[0]
    edits(video, [(first_edit(video)[0], 10 * scale)])
elif what == 'mdhd_dur_ff':
    struct.pack_into('>I', mdhd, 16, 0xFFFFFFFF)
else:
    raise SystemExit('unknown rewrite ' + what)

out = bytearray()
p = 0
while p < len(data):  # the top-level boxes: moov from the tree, the others as they are
    n, t = struct.unpack('>I4s', data[p:p + 8])
    out += write([child(tree, b'moov')]) if t == b'moov' else data[p:p + n]
    p += n
open(dst, 'wb').write(bytes(out))
PY
for what in stts_2p31 stts_max sound_jpeg jpeg_beside nal0_s0 nal0_s5 nalff_s30 empty_u32 empty_u63 empty_9999 \
            mdhd_ts0 mvhd_ts0 edit_past mdhd_dur_ff; do
  python3 hostile/rewrite.py "$what" hostile/base.mp4 "hostile/$what.mp4"
done
rm -f hostile/rewrite.py

cd hostile
ref_video base.mp4
ref_audio base.mp4
ref_probe base.mp4
cd ..
