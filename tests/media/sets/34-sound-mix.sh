# Sound for the stereo-to-mono conversion: 48 kHz stereo (a sweep on the
# left, a tone on the right) as raw signed 16-bit PCM, and sox's mix-down of
# both channels (each at half level) to 44.1 kHz mono as the reference.
mkdir -p soundmix
sox -D -n -r 48000 -c 2 -b 16 -e signed -t raw soundmix/stereo_48k.raw \
  synth 2 sine 200-12000 sine 700 vol 0.5
sox -D -t raw -r 48000 -c 2 -b 16 -e signed soundmix/stereo_48k.raw \
  -t raw -r 44100 -c 1 -b 16 -e signed soundmix/mix_44k.raw remix 1,2
