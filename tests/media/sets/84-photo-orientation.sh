# Photos as a camera writes them when it was held turned: one upright
# 320x192 pattern (a red band along its top edge, a blue block at its top
# left) stored in each of the eight ways a camera records with the Exif
# orientation tag (1 to 8), the tag written by exiftool (little-endian Exif
# blocks for even tags, big-endian for odd ones). Beside each photo,
# ffmpeg's decoding of it shown upright (turned and mirrored as its tag asks,
# by ffmpeg's own filters, its reading of the tag turned off) as raw
# full-range 4:2:0 samples.
mkdir -p oriented

PATTERN="testsrc2=size=320x192:rate=1,drawbox=x=0:y=0:w=iw:h=24:color=red:t=fill,drawbox=x=0:y=24:w=64:h=64:color=blue:t=fill"
"${FF[@]}" -f lavfi -i "$PATTERN" -frames:v 1 -pix_fmt yuv444p -f rawvideo oriented/upright.yuv444

# stored[o]: the filter that makes the stored picture from the upright one;
# shown[o]: the filter that shows a stored picture of tag o upright.
stored=("" "null" "hflip" "hflip,vflip" "vflip" "transpose=cclock_flip" "transpose=cclock" "transpose=clock_flip" "transpose=clock")
shown=("" "null" "hflip" "hflip,vflip" "vflip" "transpose=cclock_flip" "transpose=clock" "transpose=clock_flip" "transpose=cclock")
for o in 1 2 3 4 5 6 7 8; do
  "${FF[@]}" -f rawvideo -pix_fmt yuv444p -s 320x192 -i oriented/upright.yuv444 -vf "${stored[$o]}" \
    -pix_fmt yuvj420p -q:v 2 -fflags +bitexact -flags +bitexact "oriented/o$o.jpg"
  # The Exif block in either byte order: little-endian for even tags.
  order=MM
  [ $((o % 2)) -eq 0 ] && order=II
  exiftool -q -n -overwrite_original "-ExifByteOrder=$order" "-Orientation=$o" "oriented/o$o.jpg"
  "${FF[@]}" -noautorotate -i "oriented/o$o.jpg" -vf "${shown[$o]}" -pix_fmt yuvj420p -f rawvideo "oriented/o$o.yuv"
done
rm -f oriented/upright.yuv444
# Fuzzing seeds of the picture session: photos that turn and that mirror, in
# both byte orders of the Exif block.
mkdir -p oriented/seeds
cp oriented/o6.jpg oriented/o7.jpg oriented/seeds/
