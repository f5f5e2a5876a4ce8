# Speech-like sound for the G.729 decoder tests: voiced stretches (a pulse
# train with a gliding pitch, shaped by two moving resonances) between pauses of
# faint noise, so that an encoder with voice activity detection sends silence
# description frames in the pauses. 8 kHz mono, raw signed 16-bit PCM.
mkdir -p g729

BE=(-fflags +bitexact -flags +bitexact)

# Pitch 95..175 Hz; 12 harmonics with a falling tilt; voiced 0.55 s of every 1.3 s.
voiced="(sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*1)+0.8*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*2)+0.6*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*3)+0.45*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*4)+0.35*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*5)+0.3*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*6)+0.25*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*7)+0.2*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*8)+0.15*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*9)+0.12*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*10)+0.1*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*11)+0.08*sin(2*PI*(130*t+9*sin(2*PI*1.7*t))*12))"
gate="if(lt(mod(t\,1.3)\,0.55)\,0.09*(1-cos(2*PI*mod(t\,1.3)/0.55))\,0)"
expr="${gate}*${voiced}+0.004*(random(0)-0.5)"
"${FF[@]}" -f lavfi -i "aevalsrc=${expr}:s=8000:d=6" \
  -af "equalizer=f=700:t=q:w=2:g=8,equalizer=f=1800:t=q:w=3:g=5,aformat=sample_fmts=s16" \
  "${BE[@]}" -f s16le -ac 1 -ar 8000 g729/speech.s16

