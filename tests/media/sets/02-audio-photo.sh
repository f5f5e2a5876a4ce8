# Sound in MP4 and MP3 files, and a JPEG photo, with their references.
mkdir -p audio photo

BE=(-fflags +bitexact -flags +bitexact)

# AAC-LC in MP4: a mono tone.
"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" \
  -c:a aac -b:a 96k "${BE[@]}" audio/aac_mono_44k.mp4

# MP3 without an ID3v2 tag.
"${FF[@]}" -f lavfi -i "sine=frequency=500:sample_rate=44100:duration=2" \
  -c:a libmp3lame -b:a 64k -id3v2_version 0 -write_xing 0 "${BE[@]}" audio/mp3_plain.mp3

for f in audio/*.mp4 audio/*.mp3; do
  ref_audio "$f"
  ref_probe "$f"
done

# A JPEG photo from cjpeg.
"${FF[@]}" -f lavfi -i testsrc2=size=640x480 -frames:v 1 -pix_fmt rgb24 -f image2 -c:v ppm photo/photo.ppm
cjpeg -quality 90 -outfile photo/photo.jpg photo/photo.ppm
rm photo/photo.ppm
ref_video photo/photo.jpg
ref_probe photo/photo.jpg
