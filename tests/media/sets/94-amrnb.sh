# Speech-like sound for the narrow-band speech (AMR) decoder tests, 8 kHz mono
# 16-bit raw PCM: two phrases of synthetic speech (espeak-ng) with a stretch of
# quiet noise and one of silence between them (where the encoder's
# discontinuous transmission sends comfort-noise frames), then vowel-like
# harmonic tones of gliding pitch. The tests encode it with the outside AMR
# encoder themselves.
mkdir -p amrnb

espeak-ng -v en -s 150 -w amrnb/phrase1.tmp.wav \
  "The quick brown fox jumps over the lazy dog while seven bright stars shine."
espeak-ng -v en -s 130 -p 70 -w amrnb/phrase2.tmp.wav \
  "Please call back at nine, and bring the large blue map with you."
sox -R amrnb/phrase1.tmp.wav -r 8000 -c 1 -b 16 -e signed amrnb/phrase1.tmp.raw
sox -R amrnb/phrase2.tmp.wav -r 8000 -c 1 -b 16 -e signed amrnb/phrase2.tmp.raw
sox -R -n -r 8000 -c 1 -b 16 -e signed amrnb/noise.tmp.raw synth 2 pinknoise vol 0.01
sox -R -n -r 8000 -c 1 -b 16 -e signed amrnb/silence.tmp.raw trim 0 1.2
sox -R -n -r 8000 -c 1 -b 16 -e signed amrnb/vowels.tmp.raw \
  synth 1.5 sawtooth 110-190 synth 1.5 sine amod 4 40 vol 0.5 lowpass 1800
cat amrnb/phrase1.tmp.raw amrnb/noise.tmp.raw amrnb/phrase2.tmp.raw amrnb/silence.tmp.raw \
  amrnb/vowels.tmp.raw > amrnb/speech.raw
rm -f amrnb/*.tmp.wav amrnb/*.tmp.raw
