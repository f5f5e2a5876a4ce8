#!/usr/bin/env bash
# Whole-process decoding speed of `grvdec --hevc` beside ffmpeg on H.265
# streams that x265 makes here (once, kept in <build>/bench-media/hevc-process),
# 4:2:0, a panning, zooming, grainy scene:
#   1080p30     1920x1080 30 fps, x265's default (medium) options, 240 pictures
#   2160p30     3840x2160 30 fps, x265's default options, 45 pictures (1.5 s)
#   1080p30-10  as 1080p30, 10 bits
#   2160p30-10  as 2160p30, 10 bits
#   intra1080   1920x1080 30 fps, every picture intra (x265 --keyint 1), 60 pictures
#   intra2160   3840x2160 30 fps, every picture intra, 30 pictures
# Every picture is first checked against ffmpeg's (1 and 8 threads). Then, at
# T = 1, 2, 4 and 8 threads, `grvdec --hevc --no-md5` and
# `ffmpeg -threads T -f null -` run in pairs (the order alternating from pair
# to pair), each pinned with taskset to the same T cores, and the script prints
#   speed = ffmpeg's time / grvdec's (median of the pairs; above 1: ours faster)
# and cpu = the same ratio of their processor times (user + system), which
# other work on a shared machine disturbs far less, with the median times and
# the median peak memory (maximum resident set, MB) of both behind it, and
# the load average when the row was measured.
#
#   bench/hevc/hevc_process_bench.sh [build dir]
#
# The build dir (default build/release) holds a release grvdec in bench/
# (scripts/build.sh bench, or `cmake --build build/release --target grvdec`);
# GRVDEC names another grvdec binary. PAIRS (default 5) sets the runs per
# cell, THREADS (default "1 2 4 8") the thread counts, STREAMS the streams
# (default "1080p30 2160p30 1080p30-10 2160p30-10"). Each run is pinned to
# the last T cores of this script's CPU mask; CPUS (e.g. "2-7") pins every run
# to those cores instead, for a machine that other work shares; T above their
# count still runs T threads.
# TIER (plain, sse41, avx2) pins our kernel tier through STUDIO_CPU_TIER.
# A run that fails, or a wrong picture, stops the script with a message and
# exit status 1.
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"

build=${1:-build/release}
grvdec=${GRVDEC:-$build/bench/grvdec}
[ -x "$grvdec" ] || { echo "no $grvdec: build grvdec in $build first" >&2; exit 2; }
command -v x265 > /dev/null || { echo "needs x265 to make the streams" >&2; exit 2; }
out=$build/bench-media/hevc-process
mkdir -p "$out"
pairs=${PAIRS:-5}
threads=${THREADS:-1 2 4 8}

cores=$(bench_cores 1024 | tr ',' '\n' | wc -l)
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)
[ -z "${TIER:-}" ] || export STUDIO_CPU_TIER=$TIER

# encode <out.hevc> <size> <rate> <frames> [x265 options...]
encode() {
  local es=$1 size=$2 rate=$3 frames=$4
  shift 4
  [ -s "$es" ] && return 0
  echo "making $es" >&2
  "${FF[@]}" -f lavfi -i "mandelbrot=size=2400x1400:rate=$rate:start_scale=3:end_scale=0.3:maxiter=256" \
    -f lavfi -i "testsrc2=size=2400x1400:rate=$rate" \
    -filter_complex "[0:v][1:v]blend=all_mode=overlay,crop=1920:1080:240+200*sin(t/2):160+140*sin(t/3),hue=s=0.7,scale=$size,noise=alls=8:allf=t,format=yuv420p" \
    -frames:v "$frames" -f yuv4mpegpipe - \
    | x265 --log-level error --no-progress --input - --y4m "$@" --output "$es.tmp"
  mv "$es.tmp" "$es"
}

declare -A files=(
  [intra1080]=$out/intra_1080p30.hevc
  [intra2160]=$out/intra_2160p30.hevc
  [1080p30]=$out/default_1080p30.hevc
  [2160p30]=$out/default_2160p30.hevc
  [1080p30-10]=$out/default_1080p30_10bit.hevc
  [2160p30-10]=$out/default_2160p30_10bit.hevc
)
names=${STREAMS:-1080p30 2160p30 1080p30-10 2160p30-10}
for name in $names; do
  case $name in
    intra1080) encode "${files[$name]}" 1920:1080 30 60 --keyint 1 --bitrate 40000 ;;
    intra2160) encode "${files[$name]}" 3840:2160 30 30 --keyint 1 --bitrate 120000 ;;
    1080p30) encode "${files[$name]}" 1920:1080 30 240 ;;
    2160p30) encode "${files[$name]}" 3840:2160 30 45 ;;
    1080p30-10) encode "${files[$name]}" 1920:1080 30 240 --output-depth 10 --profile main10 ;;
    2160p30-10) encode "${files[$name]}" 3840:2160 30 45 --output-depth 10 --profile main10 ;;
    *) echo "unknown stream $name (1080p30, 2160p30, 1080p30-10, 2160p30-10, intra1080, intra2160)" >&2; exit 2 ;;
  esac
done

# Every picture as ffmpeg decodes it.
for name in $names; do
  es=${files[$name]}
  fmt=yuv420p
  [[ $name != *-10 ]] || fmt=yuv420p10le
  [ -s "$es.md5" ] || "${FF[@]}" -i "$es" -fps_mode passthrough -pix_fmt "$fmt" -f framemd5 - \
    | awk -F, '!/^#/ { gsub(/ /, "", $6); print $6 }' > "$es.md5"
  for t in 1 8; do
    if ! "$grvdec" --hevc --threads "$t" "$es" | cmp -s - "$es.md5"; then
      echo "$es: not every picture matches ffmpeg's ($t threads)" >&2
      exit 1
    fi
  done
done

echo "load: $(load_now); speed and cpu: ffmpeg's time / ours, memory: ours / ffmpeg's"
printf '%-10s %3s %-8s  %s\n' stream T cores "$(pair_columns)"
for name in $names; do
  es=${files[$name]}
  for t in $threads; do
    if [ -z "${CPUS:-}" ] && [ "$t" -gt "$cores" ]; then
      echo "$name: $t threads skipped: only $cores cores here (CPUS runs them anyway)" >&2
      continue
    fi
    pin=$(bench_cores "$t")
    ours_cmd=(taskset -c "$pin" "$grvdec" --hevc --threads "$t" --no-md5 "$es")
    peer_cmd=(taskset -c "$pin" ffmpeg -hide_banner -nostdin -loglevel error -threads "$t" -i "$es" -f null -)
    paired "$pairs" ours_cmd peer_cmd || { echo "stopped: a run failed" >&2; exit 1; }
    printf '%-10s %3d %-8s  %s\n' "$name" "$t" "$pin" "$(pair_summary)"
  done
done
