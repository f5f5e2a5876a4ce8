#!/usr/bin/env bash
# The own H.264 encoder beside x264 on a 10-second 1080p clip (a zooming
# Mandelbrot picture with light film-like noise, 25 pictures/s, made by ffmpeg):
#  - speed: 1080p pictures per second of the whole process, ours against
#    x264 --preset ultrafast --threads 1 at the same bit rate (wall clock and
#    processor time, as the machine's load allows);
#  - quality: PSNR (ffmpeg's psnr filter, the decoded stream against the
#    source) and the bit rate reached at three target rates, ours against
#    x264 ultrafast and veryfast.
# One IDR picture every 250 pictures on both sides.
#   bench/avcenc/avcenc_bench.sh [build folder] [preset]   (default build/release, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
preset=${2:-5}
if [ ! -x "$build/bench/avcenc_tool" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=OFF -DSTUDIO_BENCH=ON >/dev/null
  ninja -C "$build" -j4 avcenc_tool >/dev/null
fi
tool=$build/bench/avcenc_tool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)
w=1920 h=1080 fps=25 frames=250
src=$work/clip.yuv
"${FF[@]}" -f lavfi -i "mandelbrot=size=480x270:rate=$fps,scale=$w:$h:flags=bicubic,noise=alls=3:allf=t" \
  -frames:v $frames -pix_fmt yuv420p -f rawvideo "$src"

# timed <command...>: runs the command, prints "<wall s> <processor s>" (user
# and system time of the finished child processes, from /usr/bin/time).
timed() {
  local t=$work/time.txt
  /usr/bin/time -f "%e %U %S" -o "$t" "$@"
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$t"
}

ours() {  # ours <kbit/s> <out>
  "$tool" "$src" $w $h $fps $(( $1 * 1000 )) "$preset" 250 "$2"
}
x264enc() {  # x264enc <preset> <kbit/s> <out>
  x264 --quiet --no-progress --preset "$1" --threads 1 --bitrate "$2" --keyint 250 --fps $fps \
    --input-res ${w}x$h -o "$3" "$src" 2>/dev/null
}
export -f ours x264enc
export src w h fps preset tool
psnr() {  # psnr <stream>: "<average PSNR> <Y PSNR>"
  "${FF[@]}" -loglevel info -f h264 -i "$1" -f rawvideo -pix_fmt yuv420p -s ${w}x$h -r $fps -i "$src" \
    -lavfi "[0:v][1:v]psnr" -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.inf]*\).* average:\([0-9.inf]*\).*/\2 \1/p' | tail -1
}
kbps() { awk -v b="$(stat -c %s "$1")" -v n=$frames -v f=$fps 'BEGIN { printf "%.0f", b * 8 * f / n / 1000 }'; }

echo "speed: $frames pictures of ${w}x$h at 5000 kbit/s, whole process, one thread"
printf '%-22s %10s %10s %12s %12s\n' encoder "wall s" "cpu s" "fps (wall)" "fps (cpu)"
for who in ours ultrafast; do
  if [ $who = ours ]; then r=$(timed bash -c 'ours 5000 "$0"' "$work/speed.264"); label="ours (preset $preset)"
  else r=$(timed bash -c 'x264enc ultrafast 5000 "$0"' "$work/speed.264"); label="x264 ultrafast"; fi
  read -r wall cpu <<<"$r"
  printf '%-22s %10s %10s %12.1f %12.1f\n' "$label" "$wall" "$cpu" \
    "$(awk -v n=$frames -v t="$wall" 'BEGIN { print n / t }')" "$(awk -v n=$frames -v t="$cpu" 'BEGIN { print n / t }')"
done

echo
echo "quality: PSNR in dB (average of the three planes / luma) and the bit rate reached"
printf '%-10s %-24s %-24s %-24s\n' "target" "ours (preset $preset)" "x264 ultrafast" "x264 veryfast"
for rate in 4000 7000 12000; do
  ours $rate "$work/o.264"
  x264enc ultrafast $rate "$work/u.264"
  x264enc veryfast $rate "$work/v.264"
  row=""
  for s in o u v; do
    read -r avg y <<<"$(psnr "$work/$s.264")"
    row+=$(printf '%-24s ' "$avg/$y @ $(kbps "$work/$s.264")k")
  done
  printf '%-10s %s\n' "${rate}k" "$row"
done
