# H.265 streams for the H.265 decoder's parameter-set, slice-header and
# output-order tests, made by libx265 from the test pattern, with ffmpeg's own
# view of each stream reduced to plain text files next to it:
#   <file>.json     ffprobe's facts of the stream
#   <file>.headers  every field of every VPS, SPS, PPS and slice segment header
#                   as ffmpeg's trace_headers reads it: "@ <section title>"
#                   starts a NAL unit, then "<bit position> <syntax element>
#                   <value>" per field (positions from the NAL unit header)
#   <file>.order    the decode-order index of every picture, in output order
# Each reference file starts with "# source <bytes>", the size of the stream it
# was made from, so a test can tell a stale reference from a current one.

mkdir -p hevc/seeds

# hevc_es <out.hevc> <width> <height> <frames> <pix_fmt> <x265 params>
hevc_es() {
  local out=$1 w=$2 h=$3 n=$4 fmt=$5 params=$6
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v "$n" -pix_fmt "$fmt" \
    -c:v libx265 -x265-params "log-level=error:$params" -f hevc "$out"
}

hevc_refs() {  # hevc_refs <file.hevc>
  local f=$1 size
  size=$(stat -c %s "$f")
  ref_probe "$f"
  { echo "# source $size"
    ffmpeg -hide_banner -nostdin -nostats -loglevel repeat+info -i "$f" -c copy -bsf:v trace_headers -f null - 2>&1 \
      | sed -n 's/^\[trace_headers @ [^]]*\] //p' \
      | awk '/^Packet:/ {go = 1; next}
             !go {next}
             /^[0-9]+ / {print $1, $2, $NF; next}
             {print "@", $0}'
  } > "$f.headers"
  { echo "# source $size"
    ffprobe -v error -show_entries packet=pos -of csv=p=0 "$f" | sed 's/,.*//' > "$f.tmp.packets"
    ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 "$f" | sed -n 's/^\([0-9][0-9]*\).*/\1/p' \
      | awk 'NR == FNR { index_of[$1] = FNR - 1; next } { print index_of[$1] }' "$f.tmp.packets" -
  } > "$f.order"
  rm -f "$f.tmp.packets"
}

# CTB 16, 8 bits, three slices a picture, B pictures, weighted P prediction,
# a picture size that needs a conformance window.
hevc_es hevc/ctu16_slices.hevc 170 98 14 yuv420p \
  "ctu=16:min-cu-size=8:slices=3:bframes=3:b-pyramid=1:weightp=1:ref=3:keyint=10:open-gop=1"
# CTB 32, 10 bits, wavefront rows, open GOP with leading pictures.
hevc_es hevc/ctu32_wpp10.hevc 200 120 18 yuv420p10le \
  "ctu=32:wpp=1:bframes=2:ref=2:keyint=8:open-gop=1:rc-lookahead=8"
# CTB 64, scaling lists, a full VUI with HRD parameters, closed GOPs with
# repeated headers, access unit delimiters and several references.
hevc_es hevc/ctu64_vui.hevc 256 144 16 yuv420p \
  "ctu=64:scaling-list=default:sar=4\\:3:colorprim=bt709:transfer=bt709:colormatrix=bt709:range=full:videoformat=pal:chromaloc=1:vbv-bufsize=800:vbv-maxrate=400:hrd=1:open-gop=0:keyint=6:repeat-headers=1:aud=1:bframes=4:b-adapt=2:ref=4"
# Many slices with dependent segments' neighbours: slices of a bounded size,
# sign hiding, transform skip, AMP and temporal motion vector prediction off.
hevc_es hevc/ctu32_misc.hevc 320 184 10 yuv420p \
  "ctu=32:slices=4:signhide=1:tskip=1:amp=1:tmvp=0:bframes=1:ref=2:keyint=5:open-gop=0:cbqpoffs=2:crqpoffs=-3:deblock=-2\\:1"

# Explicit scaling lists in the sequence parameter set, from an HM-style list
# file: ramps that differ per list, with their own DC values.
scaling_file() {  # scaling_file <out>
  local f=$1 kind size i r c line
  : > "$f"
  block() {  # block <name> <n> <base>
    echo "$1 =" >> "$f"
    for ((r = 0; r < $2; r++)); do
      line=""
      for ((c = 0; c < $2; c++)); do line+="${line:+,}$(($3 + r + c))"; done
      echo "$line" >> "$f"
    done
  }
  i=0
  for kind in INTRA4X4_LUMA INTRA4X4_CHROMAU INTRA4X4_CHROMAV INTER4X4_LUMA INTER4X4_CHROMAU INTER4X4_CHROMAV; do
    block "$kind" 4 $((16 + i)); i=$((i + 1))
  done
  for size in 8X8 16X16 32X32; do
    i=0
    for kind in INTRA_LUMA INTRA_CHROMAU INTRA_CHROMAV INTER_LUMA INTER_CHROMAU INTER_CHROMAV; do
      name=${kind/_/${size}_}
      if [ "$size" != 32X32 ] || [ $i = 0 ] || [ $i = 3 ]; then
        block "$name" 8 $((12 + 2 * i))
        [ "$size" = 8X8 ] || printf '%s_DC =\n%d\n' "$name" $((20 + i)) >> "$f"
      fi
      i=$((i + 1))
    done
  done
}
scaling_file hevc/lists.txt
hevc_es hevc/ctu32_scaling.hevc 128 96 6 yuv420p "ctu=32:scaling-list=hevc/lists.txt:bframes=1"

# Tiny streams that seed the fuzz target: a few pictures of a few CTBs each,
# so that the target decodes thousands of inputs a second.
hevc_es hevc/seeds/small.hevc 32 32 3 yuv420p "ctu=16:bframes=1:slices=2:ref=2"
hevc_es hevc/seeds/small10.hevc 64 64 2 yuv420p10le "ctu=32:wpp=1:scaling-list=default:bframes=0"

for f in hevc/*.hevc; do
  hevc_refs "$f"
done
