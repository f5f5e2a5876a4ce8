#!/usr/bin/env bash
# Single-thread decoding speed of Tansoq's own H.264 decoder beside ffmpeg,
# whole process both sides: `tqavcdec <file>` (decodes to nothing) against
# `ffmpeg -threads 1 -i <file> -f null -`, each pinned to one core.
#
#   bench/tqavc/tqavc_process_bench.sh [build dir] [stream.264]
#
# Without a stream it makes (once, kept in <build>/bench-media/tqavc) a 10 s
# 1080p30 stream from a panning, grainy scene at a camera's bit rate (KBPS,
# default 12000 kbit/s): High profile with x264's other defaults (CABAC, B
# pictures), or with CAVLC=1 Main profile without CABAC. Every
# picture is first checked against ffmpeg's decoding (tqavcdec --md5): a wrong
# picture or a failed run stops the script with exit status 1. PAIRS (default
# 5) pairs, in alternating order; CPUS the core (default the last core of the
# script's mask). Prints the medians of both wall and processor times, peak
# memory and the load, and
#   speed = ffmpeg's time / ours (above 1: ours faster), cpu the same of processor time
# The build dir (default build/release) holds tqavcdec in bench/
# (scripts/build.sh bench).
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"

build=${1:-build/release}
tqavcdec=$build/bench/tqavcdec
[ -x "$tqavcdec" ] || { echo "no $tqavcdec: scripts/build.sh bench first" >&2; exit 2; }
pairs=${PAIRS:-5}
cpu=$(bench_cores 1)
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)

es=${2:-}
if [ -z "$es" ]; then
  out=$build/bench-media/tqavc
  mkdir -p "$out"
  kbps=${KBPS:-12000}
  if [ "${CAVLC:-0}" = 1 ]; then
    es=$out/main_cavlc_1080p30_${kbps}k.264; extra=(--profile main --no-cabac)
  else
    es=$out/high_1080p30_${kbps}k.264; extra=(--profile high)
  fi
  if [ ! -s "$es" ]; then
    echo "making $es" >&2
    "${FF[@]}" -f lavfi -i "mandelbrot=size=2400x1400:rate=30:start_scale=3:end_scale=0.3:maxiter=256" \
      -f lavfi -i "testsrc2=size=2400x1400:rate=30" \
      -filter_complex "[0:v][1:v]blend=all_mode=overlay,crop=1920:1080:240+200*sin(t/2):160+140*sin(t/3),hue=s=0.7,noise=alls=8:allf=t,format=yuv420p" \
      -frames:v 300 -f yuv4mpegpipe - \
      | x264 --quiet --no-progress --threads 4 --demuxer y4m --bitrate "$kbps" "${extra[@]}" -o "$es.tmp" -
    mv "$es.tmp" "$es"
  fi
fi

# Every picture as ffmpeg decodes it.
if ! cmp -s <("$tqavcdec" --md5 "$es") \
    <("${FF[@]}" -threads 1 -i "$es" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - \
      | awk -F, '!/^#/ { gsub(/ /, "", $6); print $6 }'); then
  echo "$es: not every picture matches ffmpeg's" >&2
  exit 1
fi

ours_cmd=(taskset -c "$cpu" "$tqavcdec" "$es")
peer_cmd=(taskset -c "$cpu" ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i "$es" -f null -)
paired "$pairs" ours_cmd peer_cmd || exit 1
echo "$es, pinned to core $cpu; peer: ffmpeg -threads 1"
echo "$(pair_columns)"
echo "$(pair_summary)"
