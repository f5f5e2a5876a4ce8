#!/usr/bin/env bash
# Single-thread decoding speed of Tansoq's own H.264 decoder beside ffmpeg,
# whole process both sides: `tqavcdec <file>` (decodes to nothing) against
# `ffmpeg -threads 1 -i <file> -f null -`, each pinned to one core.
#
#   bench/tqavc/tqavc_process_bench.sh [build dir] [stream.264]
#
# Without a stream it makes (once, kept in <build>/bench-media/tqavc) a 10 s
# 1080p30 High stream with x264's defaults (CABAC, B pictures) from a
# panning, grainy scene; CAVLC=1 makes it with --no-cabac instead. Every
# picture is first checked against ffmpeg's decoding (tqavcdec --md5). PAIRS
# (default 5) runs per side, in alternating order; CPU (default 0) the core.
# Prints the medians of both times and
#   ratio = ffmpeg's time / ours (above 1: ours faster)
# The build dir (default build/release) holds tqavcdec in bench/
# (scripts/build.sh bench).
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"

build=${1:-build/release}
tqavcdec=$build/bench/tqavcdec
[ -x "$tqavcdec" ] || { echo "no $tqavcdec: scripts/build.sh bench first" >&2; exit 2; }
pairs=${PAIRS:-5}
cpu=${CPU:-0}
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)

es=${2:-}
if [ -z "$es" ]; then
  out=$build/bench-media/tqavc
  mkdir -p "$out"
  if [ "${CAVLC:-0}" = 1 ]; then es=$out/high_cavlc_1080p30.264; extra=(--no-cabac); else es=$out/high_1080p30.264; extra=(); fi
  if [ ! -s "$es" ]; then
    echo "making $es" >&2
    "${FF[@]}" -f lavfi -i "mandelbrot=size=2400x1400:rate=30:start_scale=3:end_scale=0.3:maxiter=256" \
      -f lavfi -i "testsrc2=size=2400x1400:rate=30" \
      -filter_complex "[0:v][1:v]blend=all_mode=overlay,crop=1920:1080:240+200*sin(t/2):160+140*sin(t/3),hue=s=0.7,noise=alls=8:allf=t,format=yuv420p" \
      -frames:v 300 -f yuv4mpegpipe - \
      | x264 --quiet --no-progress --threads 4 --demuxer y4m --profile high "${extra[@]}" -o "$es.tmp" -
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

# run <command...>: the whole process's wall time in microseconds (and in
# seconds behind it); fails (status 1, message) when the command fails.
run() { timed_run %e taskset -c "$cpu" "$@"; }

ours=() theirs=()
for ((p = 0; p < pairs; ++p)); do
  if ((p % 2 == 0)); then
    ours+=("$(run "$tqavcdec" "$es")") || exit 1
    theirs+=("$(run ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i "$es" -f null -)") || exit 1
  else
    theirs+=("$(run ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i "$es" -f null -)") || exit 1
    ours+=("$(run "$tqavcdec" "$es")") || exit 1
  fi
done
ot=$(printf '%s\n' "${ours[@]}" | median)
ft=$(printf '%s\n' "${theirs[@]}" | median)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); $es"
awk -v o="$ot" -v f="$ft" 'BEGIN { printf "ours %.3f s  ffmpeg -threads 1 %.3f s  ratio %.3f\n", o / 1e6, f / 1e6, f / o }'
