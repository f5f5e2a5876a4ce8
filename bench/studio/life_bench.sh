#!/usr/bin/env bash
# The program's life as a user meets it, measured on the real program under a
# virtual X server of its own (Xvfb), each run with a new user's folders:
#   start    seconds from launch to the main window ("main window shown" in
#            the log, read every 5 ms)
#   idle     the GUI thread's wake-ups a second while the start page stands
#            idle: its voluntary context switches (each a sleep ended by a
#            wake) over IDLE_SECONDS, after SETTLE_SECONDS of quiet; the
#            involuntary ones (preemptions, which count a busy machine, not
#            the program) beside them
#   rss      the resident size (VmRSS) at the end of the idle wait
# Usage: life_bench.sh <program folder (bin/)> [runs]
# Environment: IDLE_SECONDS (10), SETTLE_SECONDS (5), BENCH_DISPLAY (:97).
# A sanitized test build starts several times slower and holds more memory
# than a release build; compare like with like.
set -euo pipefail
bin=$(cd "${1:?program folder}" && pwd)
runs=${2:-5}
idle=${IDLE_SECONDS:-10}
settle=${SETTLE_SECONDS:-5}
display=${BENCH_DISPLAY:-:97}
work=$(mktemp -d)
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 200); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done

now() { date +%s.%N; }
switches() {  # "voluntary involuntary" context switches of the main thread of process $1
  awk '/^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 } END { print v, n }' \
    "/proc/$1/task/$1/status"
}

echo "run start_s idle_wakeups_per_s preemptions_per_s rss_mb"
for run in $(seq "$runs"); do
  user="$work/run$run"
  mkdir -p "$user"/{home,config,cache,data,run,logs,tmp}
  chmod 700 "$user"/*
  log="$user/logs/NubraStudio.log"
  start=$(now)
  (cd "$bin" && exec env HOME="$user/home" XDG_CONFIG_HOME="$user/config" XDG_CACHE_HOME="$user/cache" \
      XDG_DATA_HOME="$user/data" XDG_RUNTIME_DIR="$user/run" OSSARY_LOG_DIR="$user/logs" TMPDIR="$user/tmp" \
      DISPLAY="$display" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 \
      ./NubraStudio >/dev/null 2>&1) &
  pid=$!
  shown=""
  for _ in $(seq 12000); do
    if grep -q "main window shown" "$log" 2>/dev/null; then shown=$(now); break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  if [ -z "$shown" ]; then echo "run $run: no window" >&2; kill "$pid" 2>/dev/null || true; continue; fi
  sleep "$settle"
  before=$(switches "$pid")
  sleep "$idle"
  after=$(switches "$pid")
  rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
  kill -TERM "$pid"
  wait "$pid" || true
  set -- $before $after
  awk -v r="$run" -v a="$start" -v b="$shown" -v v0="$1" -v n0="$2" -v v1="$3" -v n1="$4" -v t="$idle" -v m="$rss" \
    'BEGIN { printf "%d %.2f %.1f %.1f %.0f\n", r, b - a, (v1 - v0) / t, (n1 - n0) / t, m / 1024 }'
done
