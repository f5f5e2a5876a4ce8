#!/usr/bin/env bash
# Whole-process decoding of MPEG-2 program streams through Gorvel's video
# file session (session_decode_tool: demultiplexing, the MPEG-2 wrapper, the
# deinterlacing step of interlaced pictures, the callback), on streams that
# ffmpeg makes here once (kept in <build>/bench-media/mpeg2session), a
# panning, zooming, grainy scene, 4:2:0, 25 fps, 15 Mbit/s, GOP 15, two B
# pictures, 250 pictures, no sound:
#   mpeg2-1080p  1920x1080 progressive
#   mpeg2-1080i  1920x1080 interlaced (field DCT and field prediction, top
#                field first): the session deinterlaces its pictures
# and H.265 streams in MP4 (the H.265 wrapper), copied without re-encoding
# from the x265 streams that bench/hevc/hevc_process_bench.sh makes in
# <build>/bench-media/hevc-process (run it first with STREAMS naming them):
#   hevc-1080p   default_1080p30.hevc, 1920x1080 30 fps, 240 pictures
#   hevc-1080p10 default_1080p30_10bit.hevc, the same of 10 bits: the
#                session rounds its samples to 8 bits
# First every build's pictures are compared: their count with ffprobe's, the
# 1080p pictures with ffmpeg's decoding (MPEG-2: -cpuflags 0 -idct xvid, the
# transform our vector tiers compute; every picture must match), and with a
# second build the two builds' pictures with each other (they must be equal). Then each build's tool runs RUNS times (default 3) per
# stream, the builds alternating and the side that goes first changing from
# run to run, and the script prints per build and stream the median wall
# time, the median processor time (user + system) and the load average when
# the row was measured.
#
#   bench/gorvel/session_decode_bench.sh [build dir] [second build dir]
#
# A build dir (default build/release) holds session_decode_tool in bench/
# (scripts/build.sh bench). The second one is a build of other sources to
# set beside the first (a copy of its bin/ and bench/ folders does). CPUS (a
# core list for taskset, default the last two cores of the script's mask)
# pins every run; STREAMS picks the streams. A run that fails, or a wrong
# picture, stops the script with a message and exit status 1.
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"

builds=("${1:-build/release}")
[ $# -lt 2 ] || builds+=("$2")
for b in "${builds[@]}"; do
  [ -x "$b/bench/session_decode_tool" ] || { echo "no $b/bench/session_decode_tool: scripts/build.sh bench first" >&2; exit 2; }
done
out=${builds[0]}/bench-media/mpeg2session
mkdir -p "$out"
runs=${RUNS:-3}
names=${STREAMS:-mpeg2-1080p mpeg2-1080i}
pin=(taskset -c "$(bench_cores 2)")
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)

# encode <file> <ffmpeg output options...>
encode() {
  local file=$1
  shift
  [ -s "$file" ] && return 0
  echo "making $file" >&2
  "${FF[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v 250 \
    -vf "zoompan=z='min(zoom+0.0015,1.5)':x='iw/2-(iw/zoom/2)+on*2':y='ih/2-(ih/zoom/2)':d=1:s=1920x1080:fps=25,noise=alls=6:allf=t,format=yuv420p" \
    -c:v mpeg2video -threads 1 -b:v 15M -maxrate 15M -bufsize 9M -g 15 -bf 2 "$@" -f vob "$file.tmp"
  mv "$file.tmp" "$file"
}

# wrap <file.mp4> <stream.hevc>: the H.265 stream copied into MP4.
wrap() {
  local file=$1 es=$2
  [ -s "$file" ] && return 0
  [ -s "$es" ] || { echo "no $es: make it with bench/hevc/hevc_process_bench.sh first" >&2; exit 2; }
  echo "making $file" >&2
  "${FF[@]}" -r 30 -i "$es" -c:v copy -f mp4 "$file.tmp"
  mv "$file.tmp" "$file"
}

hevcs=${builds[0]}/bench-media/hevc-process
declare -A files=([mpeg2-1080p]=$out/1080p25.mpg [mpeg2-1080i]=$out/1080i25.mpg
  [hevc-1080p]=$out/hevc_1080p30.mp4 [hevc-1080p10]=$out/hevc_1080p30_10bit.mp4)
for name in $names; do
  case $name in
    mpeg2-1080p) encode "${files[$name]}" ;;
    mpeg2-1080i) encode "${files[$name]}" -flags +ildct+ilme -top 1 ;;
    hevc-1080p) wrap "${files[$name]}" "$hevcs/default_1080p30.hevc" ;;
    hevc-1080p10) wrap "${files[$name]}" "$hevcs/default_1080p30_10bit.hevc" ;;
    *) echo "unknown stream $name (mpeg2-1080p, mpeg2-1080i, hevc-1080p, hevc-1080p10)" >&2; exit 2 ;;
  esac
done

for name in $names; do
  file=${files[$name]}
  total=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$file")
  first=""
  for b in "${builds[@]}"; do
    md5=$("$b/bench/session_decode_tool" --md5 "$file" 2>/dev/null) || { echo "$b: $file: decoding failed" >&2; exit 1; }
    got=$(printf '%s\n' "$md5" | wc -l)
    [ "$got" -eq "$total" ] || { echo "$b: $file: $got pictures, ffprobe counts $total" >&2; exit 1; }
    if [ "$name" = mpeg2-1080p ] || [ "$name" = hevc-1080p ]; then
      flags=()
      [ "$name" = hevc-1080p ] || flags=(-cpuflags 0 -idct xvid)
      [ -s "$file.md5" ] || "${FF[@]}" "${flags[@]}" -threads 1 -i "$file" -an -fps_mode passthrough \
        -pix_fmt yuv420p -f framemd5 - | awk -F, '!/^#/ { gsub(/ /, "", $6); print $6 }' > "$file.md5"
      same=$(paste -d' ' <(printf '%s\n' "$md5") "$file.md5" | awk '$1 == $2' | wc -l)
      [ "$same" -eq "$total" ] || { echo "$b: $name: only $same of $total pictures match ffmpeg's" >&2; exit 1; }
      echo "$b: $name: every picture matches ffmpeg's" >&2
    fi
    if [ -z "$first" ]; then
      first=$md5
    elif [ "$md5" != "$first" ]; then
      echo "$name: the builds' pictures differ" >&2
      exit 1
    fi
  done
  [ ${#builds[@]} -eq 1 ] || echo "$name: the builds give the same $total pictures" >&2
done

# run <command...>: "microseconds user-s system-s peak-KiB" of one whole
# process; fails (status 1, message) when the command fails.
run() { timed_run "${pin[@]}" "$@"; }


echo "pinned to cores ${pin[2]}"
printf '%-12s  %-40s  %8s %8s  %s\n' stream build "wall s" "cpu s" load
for name in $names; do
  file=${files[$name]}
  declare -A times=()
  for ((r = 0; r < runs; ++r)); do
    order=("${builds[@]}")
    if ((r % 2 == 1 && ${#builds[@]} == 2)); then order=("${builds[1]}" "${builds[0]}"); fi
    for b in "${order[@]}"; do
      times[$b]+="$(run "$b/bench/session_decode_tool" "$file")"$'\n' || exit 1
    done
  done
  for b in "${builds[@]}"; do
    wall=$(printf '%s' "${times[$b]}" | awk '{ print $1 / 1e6 }' | median)
    cpu=$(printf '%s' "${times[$b]}" | awk '{ print $2 + $3 }' | median)
    printf '%-12s  %-40s  %8.3f %8.3f  %s\n' "$name" "$b" "$wall" "$cpu" "$(cut -d' ' -f1 /proc/loadavg)"
  done
  unset times
done
