#!/usr/bin/env bash
# Quality of our AAC encoder beside ffmpeg's at the same bit rate (128 kbit/s,
# stereo, 48 kHz): each test signal is coded by both, decoded by ffmpeg and
# compared with the input. Prints SNR and the bit rate each reached.
#   bench/audio/aac_quality.sh [build folder]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
if [ ! -x "$build/bench/aac_quality_tool" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=OFF -DSTUDIO_BENCH=ON >/dev/null
  ninja -C "$build" aac_quality_tool >/dev/null
fi
tool=$build/bench/aac_quality_tool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)
rate=48000 bitrate=128000

make_signal() {  # make_signal <name>
  local out="$work/$1.s16"
  case $1 in
    tones)  "${FF[@]}" -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*1630*t)|0.3*sin(2*PI*523*t)+0.1*sin(2*PI*3100*t):s=$rate:d=6" -f s16le "$out" ;;
    sweep)  "${FF[@]}" -f lavfi -i "aevalsrc=0.5*sin(2*PI*(20*t+(12000-20)/12*t*t))|0.5*sin(2*PI*(20*t+(12000-20)/12*t*t)+0.5):s=$rate:d=6" -f s16le "$out" ;;
    bursts) "${FF[@]}" -f lavfi -i "aevalsrc=if(lt(mod(t\,0.5)\,0.08)\,0.6*(random(0)-0.5)\,0.02*sin(2*PI*300*t))|if(lt(mod(t+0.2\,0.5)\,0.08)\,0.6*(random(1)-0.5)\,0.02*sin(2*PI*500*t)):s=$rate:d=6" -f s16le "$out" ;;
    speech) espeak-ng -w "$work/speech.wav" "The quick brown fox jumps over the lazy dog. Every exported movie carries this sound."
            "${FF[@]}" -i "$work/speech.wav" -ar $rate -ac 2 -f s16le "$out" ;;
  esac
}

kbps() {  # kbps <file> <pcm file>
  local bytes samples
  bytes=$(stat -c %s "$1")
  samples=$(( $(stat -c %s "$2") / 4 ))
  awk -v b="$bytes" -v r="$rate" -v n="$samples" 'BEGIN { printf "%.1f", b * 8 * r / n / 1000 }'
}

printf '%-8s %14s %10s %14s %10s\n' signal "ours SNR dB" "ours kb/s" "ffmpeg SNR dB" "ffmpeg kb/s"
for s in tones sweep bursts speech; do
  make_signal $s
  "$tool" encode "$work/$s.s16" 2 $rate $bitrate "$work/$s.ours.aac"
  "${FF[@]}" -f s16le -ar $rate -ac 2 -i "$work/$s.s16" -c:a aac -b:a $bitrate -f adts "$work/$s.ff.aac"
  "${FF[@]}" -i "$work/$s.ours.aac" -f s16le "$work/$s.ours.dec"
  "${FF[@]}" -i "$work/$s.ff.aac" -f s16le "$work/$s.ff.dec"
  read -r ours _ < <("$tool" snr "$work/$s.s16" "$work/$s.ours.dec" 2)
  read -r theirs _ < <("$tool" snr "$work/$s.s16" "$work/$s.ff.dec" 2)
  printf '%-8s %14s %10s %14s %10s\n' $s "$ours" "$(kbps "$work/$s.ours.aac" "$work/$s.s16")" \
    "$theirs" "$(kbps "$work/$s.ff.aac" "$work/$s.s16")"
done
