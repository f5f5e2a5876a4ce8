# Sound in MP4 and MP3 files, and a JPEG photo, with their references.
mkdir -p audio photo

BE=(-fflags +bitexact -flags +bitexact)

# AAC-LC in MP4: a tone, mono and stereo.
"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" \
  -c:a aac -b:a 96k "${BE[@]}" audio/aac_mono_44k.mp4
"${FF[@]}" -f lavfi -i "aevalsrc=sin(2*PI*440*t)*0.5|sin(2*PI*660*t)*0.4:s=48000:d=2" \
  -c:a aac -b:a 128k "${BE[@]}" audio/aac_stereo_48k.mp4

# MP3 with and without an ID3v2 tag.
"${FF[@]}" -f lavfi -i "aevalsrc=sin(2*PI*330*t)*0.5|sin(2*PI*550*t)*0.5:s=44100:d=2" \
  -c:a libmp3lame -b:a 128k -id3v2_version 3 -metadata title=Tone "${BE[@]}" audio/mp3_id3v2.mp3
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
