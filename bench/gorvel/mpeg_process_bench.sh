#!/usr/bin/env bash
# Whole-process decoding speed of mpeg_dec_tool beside `ffmpeg -threads 1`
# on streams that ffmpeg makes here (once, kept in <build>/bench-media/mpeg),
# a panning, zooming, grainy scene, 4:2:0:
#   mpeg2-1080  MPEG-2 1920x1080 25 fps, 15 Mbit/s, GOP 15, two B pictures, 250 pictures
#   mpeg4-720   MPEG-4 visual 1280x720 25 fps, 4 Mbit/s, GOP 250, two B-VOPs, 300 pictures
#   mpeg4-720q  as mpeg4-720 with quarter-sample motion and the MPEG quantiser
# Every picture is first compared with ffmpeg's (-cpuflags 0 -idct xvid, the
# transform our vector tiers compute): a picture that differs, or a count that
# differs, fails the script. Then our tool (`--no-md5`) and
# `ffmpeg -threads 1 -f null -` run in pairs, the order alternating from pair
# to pair, each pinned with taskset to one core (CPUS, default the last core
# of this script's mask), and the script prints
#   speed = ffmpeg's time / ours (median of the pairs; above 1: ours faster)
# and cpu = the same ratio of their processor times (user + system), which
# other work on a shared machine disturbs far less, the memory ratio, the
# median times and the load average when the row was measured.
#
#   bench/gorvel/mpeg_process_bench.sh [build dir]
#
# The build dir (default build/release) holds mpeg_dec_tool in bench/
# (scripts/build.sh bench, or `ninja -C build/release mpeg_dec_tool`).
# PAIRS (default 5) sets the runs per row, STREAMS the streams, TIER (plain)
# pins our kernel tier through STUDIO_CPU_TIER. A run that fails, or a wrong
# picture, stops the script with a message and exit status 1.
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"

build=${1:-build/release}
tool=$build/bench/mpeg_dec_tool
[ -x "$tool" ] || { echo "no $tool: build mpeg_dec_tool in $build first" >&2; exit 2; }
out=$build/bench-media/mpeg
mkdir -p "$out"
pairs=${PAIRS:-5}
names=${STREAMS:-mpeg2-1080 mpeg4-720 mpeg4-720q}
cpu=$(bench_cores 1)
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)
[ -z "${TIER:-}" ] || export STUDIO_CPU_TIER=$TIER

# encode <file> <size> <frames> <ffmpeg output options...>
encode() {
  local es=$1 size=$2 frames=$3
  shift 3
  [ -s "$es" ] && return 0
  echo "making $es" >&2
  "${FF[@]}" -f lavfi -i "mandelbrot=size=2400x1400:rate=25:start_scale=3:end_scale=0.3:maxiter=256" \
    -f lavfi -i "testsrc2=size=2400x1400:rate=25" \
    -filter_complex "[0:v][1:v]blend=all_mode=overlay,crop=1920:1080:240+200*sin(t/2):160+140*sin(t/3),hue=s=0.7,scale=$size,noise=alls=8:allf=t,format=yuv420p" \
    -frames:v "$frames" "$@" "$es.tmp"
  mv "$es.tmp" "$es"
}

declare -A files=([mpeg2-1080]=$out/1080p25.m2v [mpeg4-720]=$out/720p25.m4v [mpeg4-720q]=$out/720p25_qpel.m4v)
declare -A kinds=([mpeg2-1080]=--mpeg2 [mpeg4-720]=--mpeg4 [mpeg4-720q]=--mpeg4)
for name in $names; do
  case $name in
    mpeg2-1080) encode "${files[$name]}" 1920:1080 250 -c:v mpeg2video -b:v 15M -maxrate 15M -bufsize 9M -g 15 -bf 2 -f mpeg2video ;;
    mpeg4-720) encode "${files[$name]}" 1280:720 300 -c:v mpeg4 -b:v 4M -g 250 -bf 2 -f m4v ;;
    mpeg4-720q) encode "${files[$name]}" 1280:720 300 -c:v mpeg4 -b:v 4M -g 250 -bf 2 -flags +qpel -mpeg_quant 1 -f m4v ;;
    *) echo "unknown stream $name (mpeg2-1080, mpeg4-720, mpeg4-720q)" >&2; exit 2 ;;
  esac
done

# Every picture as ffmpeg decodes it with its portable xvid transform
# (-cpuflags 0): its SSE2 build of that transform rounds a rare sample apart
# from its own portable and MMX builds, and the difference travels along the
# predictions until the next I-VOP. Every picture must match.
for name in $names; do
  es=${files[$name]}
  [ -s "$es.md5" ] || "${FF[@]}" -cpuflags 0 -idct xvid -threads 1 -i "$es" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - \
    | awk -F, '!/^#/ { gsub(/ /, "", $6); print $6 }' > "$es.md5"
  ours_md5=$("$tool" "${kinds[$name]}" "$es") || { echo "$es: decoding failed" >&2; exit 1; }
  total=$(wc -l < "$es.md5")
  got=$(printf '%s\n' "$ours_md5" | wc -l)
  [ "$got" -eq "$total" ] || { echo "$es: $got pictures, ffmpeg gives $total" >&2; exit 1; }
  same=$(paste -d' ' <(printf '%s\n' "$ours_md5") "$es.md5" | awk '$1 == $2' | wc -l)
  [ "$same" -eq "$total" ] || { echo "$es: only $same of $total pictures match ffmpeg's" >&2; exit 1; }
  echo "$name: every picture matches ffmpeg's" >&2
done

echo "pinned to core $cpu; speed and cpu: ffmpeg's time / ours, memory: ours / ffmpeg's"
printf '%-11s  %s\n' stream "$(pair_columns)"
for name in $names; do
  es=${files[$name]}
  ours_cmd=(taskset -c "$cpu" "$tool" "${kinds[$name]}" --no-md5 "$es")
  peer_cmd=(taskset -c "$cpu" ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i "$es" -f null -)
  paired "$pairs" ours_cmd peer_cmd || exit 1
  printf '%-11s  %s\n' "$name" "$(pair_summary)"
done
