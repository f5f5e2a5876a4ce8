# H.264 streams for the parameter-set, slice-header and reference-picture tests
# of the H.264 decoder, with ffmpeg's own view of every stream of the H.264 sets
# (these and the ones of 01-h264) reduced to plain text files next to each
# Annex B file:
#   <file>.json     ffprobe's facts of the stream
#   <file>.headers  every SPS, PPS and slice header field as ffmpeg's trace_headers
#                   reads it: "@ <section title>" starts a NAL unit, then one
#                   "<syntax element> <value>" line per field
#   <file>.dpb      ffmpeg's decoding log per picture: "S <type> <frame_num>
#                   <top poc> <bottom poc> <refs l0> <refs l1>" per slice; after
#                   each reference marking "M", then "ST <frame_num> <poc>" for
#                   the short-term list (most recent first), "LT <index>
#                   <frame_num> <poc>" for the long-term list, and "E"
#   <file>.order    the decode-order index of every picture, in display order
# Each reference file starts with "# source <bytes>", the size of the stream it
# was made from, so a test can tell a stale reference from a current one.
# needs: 01-h264

mkdir -p h264hdr/seeds

# hdr_es <out.264> <width> <height> <frames> [x264 options...]
hdr_es() {
  local out=$1 w=$2 h=$3 n=$4
  shift 4
  src_y4m "$w" "$h" "$n" \
    | x264 --quiet --no-progress --threads 1 --demuxer y4m "$@" -o "$out" - 2>"$out.log" \
    || { cat "$out.log" >&2; return 1; }
  rm -f "$out.log"
}

# The last h264 decoder instance of an ffmpeg run is the one that decoded the
# file; the earlier ones only probed it.
last_decoder_lines() {
  local log=$1 addr
  addr=$(grep '^\[h264 @ ' "$log" | tail -n 1 | awk '{print $3}')
  grep -F "[h264 @ $addr" "$log" | sed 's/^\[h264 @ [^]]*\] //'
}

hdr_refs() {  # hdr_refs <file.264>
  local f=$1 size log
  size=$(stat -c %s "$f")
  ref_probe "$f"

  { echo "# source $size"
    "${FF[@]:0:3}" -nostats -loglevel info -i "$f" -c copy -bsf:v trace_headers -f null - 2>&1 \
      | sed -n 's/^\[trace_headers @ [^]]*\] //p' \
      | awk '/^Packet:/ {go = 1; next}
             !go {next}
             /^[0-9]+ / {print $2, $NF; next}
             {print "@", $0}'
  } > "$f.headers"

  log="$f.tmp.log"
  "${FF[@]:0:3}" -nostats -loglevel debug -threads 1 -debug pict+mmco -i "$f" -f null - 2>"$log" || true
  { echo "# source $size"
    last_decoder_lines "$log" | awk '
      function val(tok,   i) { i = index(tok, ":"); return substr(tok, i + 1) }
      /^slice:/ {
        type = $4; fn = ""; poc = ""; ref = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^frame:/) fn = val($i)
          if ($i ~ /^poc:/) poc = val($i)
          if ($i ~ /^ref:/) ref = val($i)
        }
        split(poc, p, "/"); split(ref, r, "/")
        print "S", type, fn, p[1], p[2], r[1], r[2]
        next
      }
      /^no mmco here/ || /^mmco:/ { if (!marking) print "M"; marking = 1; list = ""; next }
      marking && /^short term list:/ { list = "ST"; next }
      marking && /^long term list:/ { list = "LT"; next }
      marking && list != "" && / fn:/ {
        fn = ""; poc = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^fn:/) fn = val($i)
          if ($i ~ /^poc:/) poc = val($i)
        }
        if (list == "ST") print "ST", fn, poc; else print "LT", $1, fn, poc
        next
      }
      marking && list == "LT" { print "E"; marking = 0; list = "" }
      END { if (marking) print "E" }'
  } > "$f.dpb"
  rm -f "$log"

  { echo "# source $size"
    ffprobe -v error -show_entries frame=coded_picture_number -of csv=p=0 "$f" \
      | sed -n 's/^\([0-9][0-9]*\).*/\1/p'
  } > "$f.order"
}

# Several slices, variable-length coding, picture size not a multiple of 16.
hdr_es h264hdr/cavlc_slices.264      202 118 16 --profile baseline --slices 3 --ref 3 --keyint 12
# Arithmetic coding, B pyramid, weighted P prediction, two slices, open GOP.
hdr_es h264hdr/cabac_pyramid.264     218 138 24 --profile high --bframes 3 --b-pyramid normal \
  --ref 4 --weightp 2 --slices 2 --keyint 10 --open-gop
# Strict pyramid with many references and short open GOPs: list modifications
# and adaptive marking.
hdr_es h264hdr/strict_pyramid.264    176 144 30 --bframes 3 --b-pyramid strict --ref 6 \
  --keyint 9 --open-gop --weightb
# Scaling matrices in the sequence parameter set, 8x8 transform.
hdr_es h264hdr/cqm_jvt.264           160  96  8 --profile high --cqm jvt --8x8dct --bframes 1
# No B pictures (picture order count type 2) and sixteen references: the
# sliding window at full depth.
hdr_es h264hdr/poc2_refs16.264       128  96 40 --bframes 0 --ref 16 --keyint 40
# An IDR picture every four pictures.
hdr_es h264hdr/short_gop.264          96  64 16 --keyint 4 --min-keyint 4 --bframes 2 --ref 2

# Tiny streams that seed the header fuzz target.
hdr_es h264hdr/seeds/cavlc.264        64  48  6 --profile baseline --slices 2 --ref 2
hdr_es h264hdr/seeds/cabac.264        64  48  6 --bframes 2 --b-pyramid normal --ref 3 --weightp 2

for f in h264hdr/*.264 h264/*.264; do
  [ -e "$f" ] || continue
  hdr_refs "$f"
done
