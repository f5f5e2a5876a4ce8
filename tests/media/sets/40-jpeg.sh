# JPEG pictures from cjpeg and ffmpeg (baseline and progressive; 4:2:0, 4:2:2,
# 4:4:4, 4:4:0, mixed layouts and grey; restart intervals; odd sizes; standard
# and optimised Huffman tables; quality 10 to 100), a 4000x3000 photo with a
# camera-like EXIF segment, and MJPEG clips in MP4 and AVI.
#
# References:
#   <file>.ref.pnm   djpeg -dct int decoding with the colour conversion switched
#                    off: the picture is marked as RGB (an Adobe segment in place
#                    of the JFIF one), so the PPM holds the decoded Y, Cb and Cr
#                    samples, chroma replicated to full size (-nosmooth); grey
#                    pictures give a PGM.
#   <clip>.yuv       ffmpeg's decoding of every frame, raw, in the clip's own
#                    full-range pixel format; <clip>.frames/ holds the clip's
#                    JPEG frames as stored.
# jpeg/index.txt lists them for the tests; jpeg/seeds/ holds small pictures for
# the fuzz target.
mkdir -p jpeg/seeds jpeg/clips
index=jpeg/index.txt
: > "$index"

# A source picture: the test pattern with grain, as PPM (small sizes are cut
# from a larger pattern).
src_ppm() {  # src_ppm <out.ppm> <width> <height>
  local w=$((($2 < 64 ? 64 : $2 + 1) / 2 * 2)) h=$((($3 < 64 ? 64 : $3 + 1) / 2 * 2))
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x$h" -vf "noise=alls=12:all_seed=5,format=rgb24,crop=$2:$3:0:0" \
    -frames:v 1 -pix_fmt rgb24 -f image2 -c:v ppm "$1"
}

# Bytes as big-endian words.
be16() { printf "$(printf '\\x%02x\\x%02x' $((($1 >> 8) & 255)) $(($1 & 255)))"; }
be32() { be16 $((($1 >> 16) & 65535)); be16 $(($1 & 65535)); }

# The JPEG from its first byte after SOI, without a leading JFIF APP0 segment.
after_soi_without_jfif() {  # after_soi_without_jfif <file.jpg>
  local head
  head=$(od -An -tu1 -j2 -N4 "$1" | tr -s ' ')
  set -- "$1" $head
  if [ "$2" = 255 ] && [ "$3" = 224 ]; then
    tail -c +$((3 + 2 + $4 * 256 + $5)) "$1"
  else
    tail -c +3 "$1"
  fi
}

# djpeg's decoded components of a picture (see above).
ref_jpeg() {  # ref_jpeg <file.jpg>
  { printf '\xff\xd8\xff\xee\x00\x0eAdobe\x00\x64\x00\x00\x00\x00\x00'; after_soi_without_jfif "$1"; } \
    > "$1.rgb.jpg"
  djpeg -dct int -nosmooth -outfile "$1.ref.pnm" "$1.rgb.jpg"
  rm "$1.rgb.jpg"
  echo "picture $1 $1.ref.pnm" >> "$index"
}

# A cjpeg picture of the test pattern with its reference.
cj() {  # cj <name> <width> <height> [cjpeg options...]
  local name=$1 w=$2 h=$3
  shift 3
  src_ppm "jpeg/$name.ppm" "$w" "$h"
  cjpeg "$@" -outfile "jpeg/$name.jpg" "jpeg/$name.ppm"
  rm "jpeg/$name.ppm"
  ref_jpeg "jpeg/$name.jpg"
}

# Scan scripts.
cat > jpeg/scans-separate.txt <<'EOF'
0;
1;
2;
EOF
# Spectral selection only: every band once, at full precision.
cat > jpeg/scans-spectral.txt <<'EOF'
0,1,2: 0-0, 0, 0;
0: 1-5, 0, 0;
2: 1-63, 0, 0;
0: 6-20, 0, 0;
1: 1-63, 0, 0;
0: 21-63, 0, 0;
EOF
# The DC refinement after all AC scans.
cat > jpeg/scans-late-dc.txt <<'EOF'
0,1,2: 0-0, 0, 2;
0: 1-63, 0, 1;
1: 1-63, 0, 0;
2: 1-63, 0, 0;
0: 1-63, 1, 0;
0,1,2: 0-0, 2, 1;
0,1,2: 0-0, 1, 0;
EOF
# Bands of one coefficient, refined.
cat > jpeg/scans-narrow.txt <<'EOF'
0,1,2: 0-0, 0, 1;
0: 1-1, 0, 2;
0: 2-2, 0, 1;
0: 3-63, 0, 1;
1: 1-63, 0, 1;
2: 1-63, 0, 1;
0,1,2: 0-0, 1, 0;
0: 1-1, 2, 1;
0: 1-1, 1, 0;
0: 2-2, 1, 0;
0: 3-63, 1, 0;
1: 1-63, 1, 0;
2: 1-63, 1, 0;
EOF

# Sequential, standard and optimised tables, every layout, quality 10 to 100.
cj seq_420_q75          320 240
cj seq_420_opt_q90      352 288 -quality 90 -optimize
cj seq_420_q10          320 240 -quality 10
cj seq_420_q100         320 240 -quality 100 -optimize
cj seq_422_q85          320 240 -quality 85 -sample 2x1
cj seq_444_q100         256 192 -quality 100 -sample 1x1
cj seq_440_q80          240 320 -quality 80 -sample 1x2
cj seq_420_cb12         160 128 -sample 2x2,1x2,2x1
cj seq_420_cb21         160 128 -sample 2x2,2x1,1x2 -optimize
cj seq_grey_q50         320 240 -quality 50 -grayscale
cj seq_420_separate     176 144 -scans jpeg/scans-separate.txt
# Odd sizes.
cj odd_1x1              1   1   -quality 90
cj odd_17x9             17  9
cj odd_101x75           101 75  -optimize
cj odd_33x17_grey       33  17  -grayscale
cj odd_15x15_444        15  15  -sample 1x1
cj odd_1920x1080        1920 1080 -quality 85
# Restart intervals: every MCU row, every 5 MCUs.
cj rst_rows_227x149     227 149 -restart 1
cj rst_blocks_422       203 97  -sample 2x1 -restart 5B -optimize
cj rst_1_444            64  48  -sample 1x1 -restart 1B
# Progressive.
cj prog_420             320 240 -progressive
cj prog_422_rst         320 240 -progressive -sample 2x1 -restart 2B
cj prog_444_q95         256 192 -progressive -sample 1x1 -quality 95
cj prog_440             240 160 -progressive -sample 1x2
cj prog_420_cb12        160 128 -progressive -sample 2x2,1x2,2x1
cj prog_grey            320 240 -progressive -grayscale
cj prog_odd_101x75      101 75  -progressive -quality 60
cj prog_spectral        176 144 -progressive -scans jpeg/scans-spectral.txt
cj prog_late_dc         176 144 -progressive -scans jpeg/scans-late-dc.txt
cj prog_narrow          176 144 -progressive -scans jpeg/scans-narrow.txt -quality 95

# ffmpeg's JPEG encoder: optimal and default tables, three layouts.
for fmt in yuvj420p yuvj422p yuvj444p; do
  "${FF[@]}" -f lavfi -i testsrc2=size=320x240 -frames:v 1 -pix_fmt "$fmt" -c:v mjpeg -q:v 3 \
    -fflags +bitexact -flags +bitexact "jpeg/ff_$fmt.jpg"
  ref_jpeg "jpeg/ff_$fmt.jpg"
done
"${FF[@]}" -f lavfi -i testsrc2=size=208x120 -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg -q:v 5 \
  -huffman default -fflags +bitexact -flags +bitexact jpeg/ff_default_tables.jpg
ref_jpeg jpeg/ff_default_tables.jpg

# A 4000x3000 photo as a camera writes it: SOI, an EXIF APP1 segment (IFD0 with
# make, model, orientation, resolution and date; an EXIF IFD; IFD1 with a
# 160x120 JPEG thumbnail), then the picture.
"${FF[@]}" -f lavfi -i "mandelbrot=size=4000x3000:maxiter=256" -vf "noise=alls=20:all_seed=7" \
  -frames:v 1 -pix_fmt rgb24 -f image2 -c:v ppm jpeg/photo.ppm
"${FF[@]}" -i jpeg/photo.ppm -vf scale=160:120 -f image2 -c:v ppm jpeg/thumb.ppm
cjpeg -quality 92 -outfile jpeg/photo.body.jpg jpeg/photo.ppm
cjpeg -quality 75 -outfile jpeg/thumb.jpg jpeg/thumb.ppm
thumb_len=$(stat -c %s jpeg/thumb.jpg)
exif_app1() {
  local date="2024:05:17 10:42:07"
  printf '\xff\xe1'; be16 $((2 + 6 + 286 + thumb_len))
  printf 'Exif\0\0'
  printf 'MM\0\x2a'; be32 8                                   # TIFF header
  be16 8                                                      # IFD0 at 8: 8 entries
  be16 0x010F; be16 2; be32 10; be32 110                      # Make
  be16 0x0110; be16 2; be32 5;  be32 120                      # Model
  be16 0x0112; be16 3; be32 1;  be16 1; be16 0                # Orientation
  be16 0x011A; be16 5; be32 1;  be32 126                      # XResolution
  be16 0x011B; be16 5; be32 1;  be32 134                      # YResolution
  be16 0x0128; be16 3; be32 1;  be16 2; be16 0                # ResolutionUnit
  be16 0x0132; be16 2; be32 20; be32 142                      # DateTime
  be16 0x8769; be16 4; be32 1;  be32 162                      # EXIF IFD
  be32 244                                                    # IFD1
  printf 'StudioCam\0'; printf 'SC-1\0\0'                     # 110, 120
  be32 72; be32 1; be32 72; be32 1                            # 126, 134
  printf '%s\0' "$date"                                       # 142
  be16 4                                                      # EXIF IFD at 162
  be16 0x829A; be16 5; be32 1;  be32 216                      # ExposureTime
  be16 0x9003; be16 2; be32 20; be32 224                      # DateTimeOriginal
  be16 0xA002; be16 4; be32 1;  be32 4000                     # PixelXDimension
  be16 0xA003; be16 4; be32 1;  be32 3000                     # PixelYDimension
  be32 0
  be32 1; be32 125                                            # 216
  printf '%s\0' "$date"                                       # 224
  be16 3                                                      # IFD1 at 244
  be16 0x0103; be16 3; be32 1;  be16 6; be16 0                # Compression: JPEG
  be16 0x0201; be16 4; be32 1;  be32 286                      # thumbnail offset
  be16 0x0202; be16 4; be32 1;  be32 "$thumb_len"             # thumbnail length
  be32 0
  cat jpeg/thumb.jpg                                          # 286
}
{ printf '\xff\xd8'; exif_app1; after_soi_without_jfif jpeg/photo.body.jpg; } > jpeg/photo_exif_4000x3000.jpg
rm jpeg/photo.ppm jpeg/thumb.ppm jpeg/photo.body.jpg jpeg/thumb.jpg
ref_jpeg jpeg/photo_exif_4000x3000.jpg

# MJPEG clips from ffmpeg, their frames as stored, and ffmpeg's decoding.
clip() {  # clip <file> <width> <height> <pixel format> [encoder options...]
  local f=$1 w=$2 h=$3 fmt=$4
  shift 4
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v 8 -pix_fmt "$fmt" -c:v mjpeg "$@" \
    -fflags +bitexact -flags +bitexact "$f"
  mkdir -p "$f.frames"
  "${FF[@]}" -i "$f" -map 0:v:0 -c:v copy -f image2 "$f.frames/%03d.jpg"
  "${FF[@]}" -i "$f" -map 0:v:0 -f rawvideo -pix_fmt "$fmt" "$f.yuv"
  echo "clip $f.frames $f.yuv $fmt $w $h" >> "$index"
}
clip jpeg/clips/mjpeg_420.mp4 320 240 yuvj420p -q:v 4
clip jpeg/clips/mjpeg_422.avi 352 288 yuvj422p -q:v 2 -huffman default

# Small pictures seed the fuzz target.
for f in seq_420_q75 seq_422_q85 seq_grey_q50 odd_17x9 rst_1_444 prog_420 prog_odd_101x75 prog_narrow \
         seq_420_separate ff_yuvj444p; do
  cp "jpeg/$f.jpg" jpeg/seeds/
done
