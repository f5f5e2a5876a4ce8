# G.723.1 streams from ffmpeg's encoder (6.3 kbit/s; it writes no other rate)
# of a speech-like signal: a voice of gliding pitch with syllables, pauses and
# a noisy stretch, with ffmpeg's decoding of each stream. The speech-like
# source itself is kept too, for our encoder's tests.
mkdir -p g7231

BE=(-fflags +bitexact -flags +bitexact)

# Harmonics of a pitch gliding between 95 and 230 Hz, shaped by two moving
# formant-like peaks, cut into syllables by a 4 Hz envelope, with a quiet gap
# and a burst of noise.
voice="(sin(2*PI*(140*t+45*sin(2*PI*0.7*t)/(2*PI*0.7)))"
for h in 2 3 4 5 6 7 8 9 10 11 12; do
  voice="$voice+sin(2*PI*$h*(140*t+45*sin(2*PI*0.7*t)/(2*PI*0.7)))*exp(-pow(($h*140-700-300*sin(2*PI*0.9*t))/450\,2))/$h"
done
voice="$voice)"
env="if(between(mod(t\,2.1)\,1.6\,2.1)\,0\,max(0\,sin(2*PI*4*t)))"
noise="if(between(t\,3.3\,3.7)\,0.2*(random(0)-0.5)\,0)"
"${FF[@]}" -f lavfi -i "aevalsrc=0.22*$voice*$env+$noise:s=8000:d=5" -ac 1 -af aformat=sample_fmts=s16 \
  "${BE[@]}" -f s16le g7231/speech.pcm

# ffmpeg's encoder at 6.3 kbit/s, and its decoding (post-filter on).
"${FF[@]}" -f s16le -ar 8000 -ac 1 -i g7231/speech.pcm -c:a g723_1 -b:a 6300 "${BE[@]}" -f g723_1 g7231/speech63.tco
"${FF[@]}" -f g723_1 -i g7231/speech63.tco -f s16le -acodec pcm_s16le g7231/speech63.tco.pcm

# A louder voice that drives the coder into saturation.
"${FF[@]}" -f s16le -ar 8000 -ac 1 -i g7231/speech.pcm -af volume=4 -f s16le g7231/loud.pcm
"${FF[@]}" -f s16le -ar 8000 -ac 1 -i g7231/loud.pcm -c:a g723_1 -b:a 6300 "${BE[@]}" -f g723_1 g7231/loud63.tco
"${FF[@]}" -f g723_1 -i g7231/loud63.tco -f s16le -acodec pcm_s16le g7231/loud63.tco.pcm
