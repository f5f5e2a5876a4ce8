# AAC-LC streams from ffmpeg's encoder (ADTS, mono and stereo, 8 to 48 kHz, with
# the stereo, noise-substitution and TNS tools switched on and off) with
# ffmpeg's decoding; G.711 reference codings of every input value and code;
# sweeps resampled by sox.
mkdir -p aac g711 resample

BE=(-fflags +bitexact -flags +bitexact)

# Tones with noise bursts: the bursts make the encoder switch to short windows.
# The encoder takes them as 16-bit samples.
src() {  # src <rate> <channels>: the ffmpeg input and filter options into SRC
  local l="0.35*sin(2*PI*440*t)+0.15*sin(2*PI*2750*t)+if(lt(mod(t\,0.37)\,0.03)\,0.5*(random(0)-0.5)\,0)"
  local r="0.3*sin(2*PI*660*t+1)+0.1*sin(2*PI*5100*t)+if(lt(mod(t+0.11\,0.29)\,0.02)\,0.6*(random(1)-0.5)\,0)"
  local e=$l
  [ "$2" = 2 ] && e="$l|$r"
  SRC=(-f lavfi -i "aevalsrc=$e:s=$1:d=1.5" -ac "$2" -af aformat=sample_fmts=s16)
}

aac() {  # aac <name> <rate> <channels> <bitrate> [encoder options...]
  local name=$1 rate=$2 ch=$3 br=$4
  shift 4
  src "$rate" "$ch"
  "${FF[@]}" "${SRC[@]}" -c:a aac -b:a "$br" "$@" "${BE[@]}" -f adts "aac/$name.aac"
  ref_audio "aac/$name.aac"
}

# Rates and channel counts; noise substitution off so the decodings compare sample by sample.
aac mono_8000      8000  1 24k  -aac_pns 0
aac mono_11025    11025  1 32k  -aac_pns 0
aac stereo_12000  12000  2 48k  -aac_pns 0
aac mono_16000    16000  1 48k  -aac_pns 0
aac stereo_22050  22050  2 64k  -aac_pns 0
aac stereo_24000  24000  2 64k  -aac_pns 0
aac mono_32000    32000  1 64k  -aac_pns 0
aac stereo_44100  44100  2 128k -aac_pns 0
aac stereo_48000  48000  2 128k -aac_pns 0
aac mono_48000    48000  1 96k  -aac_pns 0
# The encoder's defaults, as a camera-like file has them (noise substitution on).
aac stereo_96000  96000  2 192k
# Each stereo and shaping tool on and off.
aac ms_on         44100  2 96k  -aac_pns 0 -aac_ms 1 -aac_is 0 -aac_tns 0
aac ms_off        44100  2 96k  -aac_pns 0 -aac_ms 0 -aac_is 0 -aac_tns 0
aac is_on         44100  2 64k  -aac_pns 0 -aac_ms 0 -aac_is 1 -aac_tns 0
aac tns_on        32000  2 96k  -aac_pns 0 -aac_ms 0 -aac_is 0 -aac_tns 1
aac tools_off     48000  2 128k -aac_pns 0 -aac_ms 0 -aac_is 0 -aac_tns 0
# Noise substitution, loudest in the bursts and at the onset.
aac pns_on        44100  2 64k  -aac_pns 1
aac pns_mono      22050  1 32k  -aac_pns 1

# G.711: every 16-bit value in order, coded by both laws; every code decoded.
"${FF[@]}" -f lavfi -i "aevalsrc=(n-32768)/32768:s=8000" -t 8.192 -f s16le g711/all.s16
"${FF[@]}" -f s16le -ar 8000 -ac 1 -i g711/all.s16 -f alaw g711/all.alaw
"${FF[@]}" -f s16le -ar 8000 -ac 1 -i g711/all.s16 -f mulaw g711/all.mulaw
for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done > g711/codes.bin
"${FF[@]}" -f alaw -ar 8000 -ac 1 -i g711/codes.bin -f s16le g711/codes.alaw.s16
"${FF[@]}" -f mulaw -ar 8000 -ac 1 -i g711/codes.bin -f s16le g711/codes.mulaw.s16

# Linear sweeps over the whole band, resampled by sox at its default quality.
sweep() {  # sweep <in rate> <out rate>
  local f="resample/sweep_$1.s16"
  [ -f "$f" ] || sox -n -r "$1" -e signed -b 16 -c 1 -t raw "$f" synth 2 sine "10:$(($1 / 2))" vol 0.5
  sox -t raw -r "$1" -e signed -b 16 -c 1 "$f" -t raw -r "$2" -e signed -b 16 -c 1 "resample/sweep_$1_$2.sox.s16"
}
sweep 48000 8000
sweep 48000 16000
sweep 44100 22050
sweep 44100 32000
