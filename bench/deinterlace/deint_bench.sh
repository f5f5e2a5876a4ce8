#!/usr/bin/env bash
# 1920 x 1080 interlaced 4:2:0 frames, deinterlaced whole process on both
# sides: deint_bench and ffmpeg's yadif (mode 0, one thread) read the same raw
# frames and write the deinterlaced frames to /dev/null, in PAIRS (default 5)
# pairs whose order alternates, pinned to one core (CPUS, default the last
# core of the script's mask). Prints the medians of wall and processor time
# and the speed, whole process: ffmpeg's time / ours (above 1 = ours faster);
# also with our plain kernels, and ffmpeg's time for reading and writing
# alone. A run that fails stops the script with exit status 1.
#   bench/deinterlace/deint_bench.sh [build dir (build/release)] [frames (120)]
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"
build=${1:-build/release}
frames=${2:-120}
tool=$build/bench/deint_bench
[ -x "$tool" ] || { echo "build $tool first (ninja -C $build deint_bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=60,noise=alls=6:allf=t" \
  -vf tinterlace=mode=interleave_top -frames:v "$frames" -pix_fmt yuv420p -f rawvideo "$work/in.yuv"
cat "$work/in.yuv" > /dev/null

pairs=${PAIRS:-5}
pin=(taskset -c "$(bench_cores 1)")
ffraw=(ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p -s 1920x1080
  -i "$work/in.yuv")
echo "load: $(load_now); pinned to core ${pin[2]}; speed and cpu: ffmpeg's time / ours"
printf '%-30s  %s\n' ours "$(pair_columns)"
peer=("${pin[@]}" "${ffraw[@]}" -vf setfield=tff,yadif=mode=0:parity=tff -f rawvideo -y /dev/null)
ours=("${pin[@]}" "$tool" 1920 1080 "$work/in.yuv" /dev/null)
paired "$pairs" ours peer || exit 1
printf '%-30s  %s\n' "processor kernels vs yadif" "$(pair_summary)"
ours=("${pin[@]}" env STUDIO_CPU_TIER=plain "$tool" 1920 1080 "$work/in.yuv" /dev/null)
paired "$pairs" ours peer || exit 1
printf '%-30s  %s\n' "plain kernels vs yadif" "$(pair_summary)"
peer=("${pin[@]}" "${ffraw[@]}" -f rawvideo -y /dev/null)
ours=("${pin[@]}" "$tool" 1920 1080 "$work/in.yuv" /dev/null)
paired "$pairs" ours peer || exit 1
printf '%-30s  %s\n' "processor kernels vs no filter" "$(pair_summary)"
