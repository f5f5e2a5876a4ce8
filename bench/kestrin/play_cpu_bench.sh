#!/usr/bin/env bash
# CPU time of playing a 60-second 1080p30 camera-like clip (x264, AAC stereo)
# in real time: the engine's preview of a timeline holding that clip alone
# (kestrin_preview_bench, recording display and sound backends, a device
# thread draining the sound at its rate) beside `ffplay -nodisp -autoexit` on
# the same file (SDL's dummy sound driver, which also takes the sound at its
# rate). Both are whole processes, measured alike: the user and system time
# that the kernel reports for the child when it ends (GNU time), each run
# repeated; prints the medians and the ratio (peer's CPU time / ours, above 1
# = ours uses less). Note that ffplay without a display turns its video off:
# it decodes and plays the sound only. As a second peer the same file is
# decoded in real time by `ffmpeg -re` (pictures and sound, one decoding
# thread each, nothing shown or played). The clip is made once into the cache
# folder; run it under taskset on a loaded machine.
#   bench/kestrin/play_cpu_bench.sh [build dir (build/release)] [cache folder (build/bench-cache/kestrin)] [runs (3)]
set -euo pipefail
. "$(dirname "$0")/clip_cache.sh"
runs=${3:-3}
tool=$(bench_tool kestrin_preview_bench)
clip p30 testsrc2 30 60 30
file=$cache/p30.mp4

# cpu <label> <command...>: runs it $runs times; prints each run and sets
# $median (CPU seconds: user + system).
cpu() {
  local label=$1 out all=()
  shift
  for ((i = 0; i < runs; ++i)); do
    out=$(mktemp)
    /usr/bin/time -f "%U %S %e" -o "$out" "$@" 2> /dev/null < /dev/null || { echo "$label failed" >&2; cat "$out" >&2; exit 1; }
    read -r user sys wall < "$out"
    rm -f "$out"
    all+=("$(echo "$user + $sys" | bc -l)")
    printf '  %-8s run %d: user %6.2f s system %6.2f s wall %6.2f s\n' "$label" "$i" "$user" "$sys" "$wall"
  done
  median=$(printf '%s\n' "${all[@]}" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
}

echo "load: $(uptime)"
cpu ours "$tool" "$file" 60
ours=$median
cpu ffplay env SDL_AUDIODRIVER=dummy ffplay -hide_banner -loglevel error -nodisp -autoexit "$file"
ffplay=$median
cpu ffmpeg-re ffmpeg -hide_banner -loglevel error -nostdin -re -threads 1 -i "$file" -f null -
ffre=$median
echo "load: $(uptime)"
printf 'CPU seconds (median of %d): ours %.2f, ffplay -nodisp %.2f, ffmpeg -re %.2f\n' "$runs" "$ours" "$ffplay" "$ffre"
printf 'ratio (peer / ours): ffplay -nodisp %.3f, ffmpeg -re %.3f\n' "$(echo "$ffplay / $ours" | bc -l)" \
  "$(echo "$ffre / $ours" | bc -l)"
