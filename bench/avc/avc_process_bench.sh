#!/usr/bin/env bash
# Whole-process decoding speed and peak memory of grvdec beside ffmpeg on three
# streams that x264 makes here (once, kept in <build>/bench-media/avc-process):
#   1080p30 High, CABAC, 12 Mbit/s, B pyramid (8 s)
#   2160p30 High, CABAC, 40 Mbit/s (5 s)
#   1080p60 Main, CAVLC, 8 Mbit/s (5 s)
#   intra1080 High, CABAC, every picture intra, 50 Mbit/s (3 s at 30 fps)
# Every picture is first checked against ffmpeg's (1 and 8 threads). Then, at
# T = 1, 2, 4 and 8 threads, `grvdec --no-md5` and `ffmpeg -threads T -f null -`
# run in pairs (the order alternating from pair to pair), each pinned with
# taskset to the same T cores, and the script prints
#   speed  = ffmpeg's time / grvdec's (median of the pairs; above 1: ours faster)
#   cpu    = the same ratio of processor time (user + system)
#   memory = grvdec's peak resident size / ffmpeg's (median; below 1: ours smaller)
# with the medians of both behind them and the load.
#
#   bench/avc/avc_process_bench.sh [build dir]
#
# The build dir (default build/release) holds a release grvdec in bench/
# (scripts/build.sh bench, or `cmake --build build/release --target grvdec`);
# GRVDEC names another grvdec binary.
# PAIRS (default 5) sets the runs per cell, THREADS (default "1 2 4 8") the
# thread counts, STREAMS (e.g. "1080p30 2160p30") the streams (default the
# first three). Each run is pinned to the last T cores of the script's mask;
# CPUS (e.g. "4-7") pins every run to those cores instead, for a machine that
# other work shares; T above their count still runs T threads. A run that
# fails, or a wrong picture, stops the script with exit status 1.
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"

build=${1:-build/release}
grvdec=${GRVDEC:-$build/bench/grvdec}
[ -x "$grvdec" ] || { echo "no $grvdec: build grvdec in $build first" >&2; exit 2; }
out=$build/bench-media/avc-process
mkdir -p "$out"
pairs=${PAIRS:-5}
threads=${THREADS:-1 2 4 8}
cores=$(nproc)
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)

# encode <out.264> <size> <rate> <frames> <kbit/s> [x264 options...]: a panning,
# zooming, grainy scene, as a camera gives it.
encode() {
  local es=$1 size=$2 rate=$3 frames=$4 kbits=$5
  shift 5
  [ -s "$es" ] && return 0
  echo "making $es" >&2
  "${FF[@]}" -f lavfi -i "mandelbrot=size=2400x1400:rate=$rate:start_scale=3:end_scale=0.3:maxiter=256" \
    -f lavfi -i "testsrc2=size=2400x1400:rate=$rate" \
    -filter_complex "[0:v][1:v]blend=all_mode=overlay,crop=1920:1080:240+200*sin(t/2):160+140*sin(t/3),hue=s=0.7,scale=$size,noise=alls=8:allf=t,format=yuv420p" \
    -frames:v "$frames" -f yuv4mpegpipe - \
    | x264 --quiet --no-progress --threads 4 --demuxer y4m --preset medium \
        --bitrate "$kbits" --vbv-maxrate $((kbits * 5 / 4)) --vbv-bufsize "$kbits" "$@" -o "$es.tmp" -
  mv "$es.tmp" "$es"
}

declare -A files=(
  [1080p30]=$out/high_cabac_1080p30.264
  [2160p30]=$out/high_2160p30.264
  [1080p60]=$out/main_cavlc_1080p60.264
  [intra1080]=$out/high_intra_1080p30.264
)
names=${STREAMS:-1080p30 2160p30 1080p60}
for name in $names; do
  case $name in
    1080p30) encode "${files[$name]}" 1920:1080 30 240 12000 --profile high --bframes 3 --b-pyramid normal ;;
    2160p30) encode "${files[$name]}" 3840:2160 30 150 40000 --profile high --bframes 3 ;;
    1080p60) encode "${files[$name]}" 1920:1080 60 300 8000 --profile main --no-cabac --bframes 2 ;;
    intra1080) encode "${files[$name]}" 1920:1080 30 90 50000 --profile high --keyint 1 ;;
    *) echo "unknown stream $name (1080p30, 2160p30, 1080p60, intra1080)" >&2; exit 2 ;;
  esac
done

# Every picture as ffmpeg decodes it.
for name in $names; do
  es=${files[$name]}
  [ -s "$es.md5" ] || "${FF[@]}" -i "$es" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - \
    | awk -F, '!/^#/ { gsub(/ /, "", $6); print $6 }' > "$es.md5"
  for t in 1 8; do
    if ! "$grvdec" --threads "$t" "$es" | cmp -s - "$es.md5"; then
      echo "$es: not every picture matches ffmpeg's ($t threads)" >&2
      exit 1
    fi
  done
done

# grvdec's T is its decoder's worker threads: its main thread reads the
# stream and feeds them beside, so at T = 1 it runs two threads on the one
# pinned core where ffmpeg -threads 1 runs one.
echo "load: $(load_now); grvdec at T runs T decoding threads and a feeding thread (T = 1: two threads), ffmpeg -threads T"
printf '%-9s %3s %-8s  %s\n' stream T cores "$(pair_columns)"
for name in $names; do
  es=${files[$name]}
  for t in $threads; do
    [ -n "${CPUS:-}" ] || [ "$t" -le "$cores" ] || continue
    pin=$(bench_cores "$t")
    ours_cmd=(taskset -c "$pin" "$grvdec" --threads "$t" --no-md5 "$es")
    peer_cmd=(taskset -c "$pin" ffmpeg -hide_banner -nostdin -loglevel error -threads "$t" -i "$es" -f null -)
    paired "$pairs" ours_cmd peer_cmd || exit 1
    printf '%-9s %3d %-8s  %s\n' "$name" "$t" "$pin" "$(pair_summary)"
  done
done
