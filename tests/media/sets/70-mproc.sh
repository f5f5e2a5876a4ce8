# Sound for the media-processing tests: 48 kHz stereo (a sweep on the left,
# a tone on the right) as raw signed 16-bit PCM, and sox's conversion of the
# left channel to 44.1 kHz mono as the reference.
mkdir -p mproc
sox -D -n -r 48000 -c 2 -b 16 -e signed -t raw mproc/stereo_48k.raw \
  synth 2 sine 200-12000 sine 700 vol 0.5
sox -D -t raw -r 48000 -c 2 -b 16 -e signed mproc/stereo_48k.raw \
  -t raw -r 44100 -c 1 -b 16 -e signed mproc/left_44k.raw remix 1

# A wide photo above 1920 x 1080 that is not 4:3 (the picture session fits it
# inside 1920 x 1080).
"${FF[@]}" -f lavfi -i "testsrc2=size=2400x1200" -frames:v 1 -pix_fmt rgb24 -f image2 -c:v ppm mproc/wide.ppm
cjpeg -quality 85 -outfile mproc/wide_2400x1200.jpg mproc/wide.ppm
rm mproc/wide.ppm
