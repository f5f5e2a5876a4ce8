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
# (default "1080p30 2160p30 1080p30-10 2160p30-10"). CPUS (e.g. "2-7") pins
# every run to those cores instead, for a machine that other work shares; T
# above their count still runs T threads. Otherwise each run is pinned to the
# first T cores this script may use (its own CPU mask) from core FIRST_CPU
# (default 0) on, fewer when fewer are left.
# TIER (plain, sse41, avx2) pins our kernel tier through STUDIO_CPU_TIER.
# A run that fails, or a pinning that leaves no core, stops the script with a
# message and exit status 1.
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
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time) for the memory column" >&2; exit 2; }

# The cores this script may run on (its CPU mask), in order.
allowed=()
mask=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
IFS=, read -r -a ranges <<< "$mask"
for r in "${ranges[@]}"; do
  if [[ $r == *-* ]]; then
    for ((c = ${r%-*}; c <= ${r#*-}; ++c)); do allowed+=("$c"); done
  else
    allowed+=("$r")
  fi
done
cores=${#allowed[@]}
[ "$cores" -gt 0 ] || { echo "no core in this process's CPU mask ($mask)" >&2; exit 1; }
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)
[ -z "${TIER:-}" ] || export STUDIO_CPU_TIER=$TIER

# pin <threads>: the taskset core list of a run with T threads (CPUS, or
# the first T allowed cores from FIRST_CPU on).
pin() {
  local t=$1 list=() c
  if [ -n "${CPUS:-}" ]; then
    echo "$CPUS"
    return 0
  fi
  for c in "${allowed[@]}"; do
    [ "$c" -ge "${FIRST_CPU:-0}" ] && [ "${#list[@]}" -lt "$t" ] && list+=("$c")
  done
  [ "${#list[@]}" -gt 0 ] || return 1
  (IFS=,; echo "${list[*]}")
}

for t in $threads; do
  [ -n "${CPUS:-}" ] || [ "$t" -gt "$cores" ] || pin "$t" > /dev/null || {
    echo "no core to pin $t threads to (CPU mask $mask, FIRST_CPU ${FIRST_CPU:-0})" >&2
    exit 1
  }
done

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

# run <threads> <command...>: "microseconds maxRSS-kB user-s system-s" of one
# whole process pinned with pin; fails (status 1, message) when it cannot be
# pinned or the command fails.
run() {
  local t=$1 cpus
  shift
  if ! cpus=$(pin "$t"); then
    echo "no core to pin $t threads to (CPU mask $mask, FIRST_CPU ${FIRST_CPU:-0})" >&2
    return 1
  fi
  timed_run '%M %U %S' taskset -c "$cpus" "$@"
}


# measure <array> <threads> <command...>: one run appended to the array, or
# the script stops.
measure() {
  local -n into=$1
  local r
  shift
  r=$(run "$@") || { echo "stopped: a run failed" >&2; exit 1; }
  into+=("$r")
}

printf '%-10s %3s  %6s %6s  %8s %8s  %7s %7s  %s\n' stream T speed cpu "ours s" "ffmpeg s" "ours MB" "ff MB" load
for name in $names; do
  es=${files[$name]}
  for t in $threads; do
    if [ -z "${CPUS:-}" ] && [ "$t" -gt "$cores" ]; then
      echo "$name: $t threads skipped: only $cores cores here (CPUS runs them anyway)" >&2
      continue
    fi
    ours=() theirs=()
    for ((p = 0; p < pairs; ++p)); do
      if ((p % 2 == 0)); then
        measure ours "$t" "$grvdec" --hevc --threads "$t" --no-md5 "$es"
        measure theirs "$t" ffmpeg -hide_banner -nostdin -loglevel error -threads "$t" -i "$es" -f null -
      else
        measure theirs "$t" ffmpeg -hide_banner -nostdin -loglevel error -threads "$t" -i "$es" -f null -
        measure ours "$t" "$grvdec" --hevc --threads "$t" --no-md5 "$es"
      fi
    done
    speed=$(for ((p = 0; p < pairs; ++p)); do
      awk -v a="${ours[p]%% *}" -v b="${theirs[p]%% *}" 'BEGIN { printf "%.4f\n", b / a }'
    done | median)
    cpu=$(for ((p = 0; p < pairs; ++p)); do
      echo "${ours[p]} ${theirs[p]}" | awk '{ printf "%.4f\n", ($7 + $8) / ($3 + $4) }'
    done | median)
    ot=$(printf '%s\n' "${ours[@]}" | awk '{ print $1 / 1e6 }' | median)
    ft=$(printf '%s\n' "${theirs[@]}" | awk '{ print $1 / 1e6 }' | median)
    om=$(printf '%s\n' "${ours[@]}" | awk '{ print $2 / 1024 }' | median)
    fm=$(printf '%s\n' "${theirs[@]}" | awk '{ print $2 / 1024 }' | median)
    load=$(cut -d' ' -f1 /proc/loadavg)
    printf '%-10s %3d  %6.2f %6.2f  %8.3f %8.3f  %7.0f %7.0f  %s\n' "$name" "$t" "$speed" "$cpu" "$ot" "$ft" "$om" "$fm" "$load"
  done
done
