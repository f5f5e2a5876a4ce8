#!/usr/bin/env bash
# CPU time of playing a 60-second 1080p30 camera-like clip (x264, AAC stereo)
# in real time: the engine's preview of a timeline holding that clip alone
# (kestrin_preview_bench, recording display and sound backends, a device
# thread draining the sound at its rate) beside ffplay on the same file with
# SDL's dummy video and sound drivers (it decodes every picture, converts it
# for its texture and takes the sound at its rate; -nodisp would turn its
# video off and decode sound only). As a second peer the same file is
# decoded in real time by `ffmpeg -re` (pictures and sound, nothing shown or
# played). Both are whole processes, measured alike: the user and system
# time that the kernel reports for the child when it ends (GNU time). The
# three run in rounds whose order rotates; prints every run, the load before
# and after, the medians and the ratios (peer's CPU time / ours, above 1 =
# ours uses less). Every run is pinned to the same cores: CPUS (default the
# last two cores of the script's mask). A run that fails stops the script
# with exit status 1. The clip is made once into the cache folder.
#   bench/kestrin/play_cpu_bench.sh [build dir (build/release)] [cache folder (build/bench-cache/kestrin)] [runs (3)]
set -euo pipefail
. "$(dirname "$0")/../process_timing.sh"
. "$(dirname "$0")/clip_cache.sh"
runs=${3:-3}
tool=$(bench_tool kestrin_preview_bench)
clip p30 testsrc2 30 60 30
file=$cache/p30.mp4
pin=(taskset -c "$(bench_cores 2)")

# once <label> <command...>: runs it once, prints the run and appends its CPU
# seconds (user + system) to the array named <label>_cpu.
once() {
  local label=$1 out user sys wall
  shift
  out=$(mktemp)
  /usr/bin/time -f "%U %S %e" -o "$out" "${pin[@]}" "$@" 2> /dev/null < /dev/null || { echo "$label failed" >&2; cat "$out" >&2; exit 1; }
  read -r user sys wall < "$out"
  rm -f "$out"
  eval "${label//-/_}_cpu+=(\"$(echo "$user + $sys" | bc -l)\")"
  printf '  %-9s user %6.2f s system %6.2f s wall %6.2f s\n' "$label" "$user" "$sys" "$wall"
}
run_peer() {
  case $1 in
    ours) once ours "$tool" "$file" 60 ;;
    ffplay) once ffplay env SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy ffplay -hide_banner -loglevel error -autoexit "$file" ;;
    ffmpeg-re) once ffmpeg-re ffmpeg -hide_banner -loglevel error -nostdin -re -i "$file" -f null - ;;
  esac
}

ours_cpu=() ffplay_cpu=() ffmpeg_re_cpu=()
peers=(ours ffplay ffmpeg-re)
echo "load before: $(load_now); pinned to cores ${pin[2]}"
for ((i = 0; i < runs; ++i)); do
  echo "round $i"
  for ((k = 0; k < 3; ++k)); do run_peer "${peers[(i + k) % 3]}"; done
done
echo "load after: $(load_now)"
ours=$(printf '%s\n' "${ours_cpu[@]}" | median)
ffplay=$(printf '%s\n' "${ffplay_cpu[@]}" | median)
ffre=$(printf '%s\n' "${ffmpeg_re_cpu[@]}" | median)
printf 'CPU seconds (median of %d): ours %.2f, ffplay %.2f, ffmpeg -re %.2f\n' "$runs" "$ours" "$ffplay" "$ffre"
printf 'ratio (peer / ours): ffplay %.3f, ffmpeg -re %.3f\n' "$(echo "$ffplay / $ours" | bc -l)" \
  "$(echo "$ffre / $ours" | bc -l)"
