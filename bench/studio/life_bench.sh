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
# With CARD set to a folder (make_card.sh makes one) every run is a pair,
# one start without a card and one with that folder's contents on a
# removable disk the program finds at start (taken in turn first, so that
# a machine's load drifting over the runs weighs on both alike); the card
# column says which. The disk is a memory file system named as a card's
# partition, which the program started with a card sees through a stand-in
# for the kernel's block-device table that calls it removable (in a mount
# namespace of its own): this needs the right to mount (root), and leaves the
# machine's mounts as they were.
# Usage: life_bench.sh <program folder (bin/)> [runs]
# Environment: IDLE_SECONDS (10), SETTLE_SECONDS (5), BENCH_DISPLAY (:97),
# CARD (none).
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
cardMounted=0
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  if [ "$cardMounted" = 1 ]; then umount "$work/card"; fi
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 200); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done

now() { date +%s.%N; }
switches() {  # "voluntary involuntary" context switches of the main thread of process $1
  awk '/^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 } END { print v, n }' \
    "/proc/$1/task/$1/status"
}

card=${CARD:-}
if [ -n "$card" ]; then
  card=$(cd "$card" && pwd)
  # The block-device table the program reads: sdz, removable, with its
  # partition sdz1.
  mkdir -p "$work/sys/devices/sdz/sdz1" "$work/sys/class" "$work/card"
  echo 1 > "$work/sys/devices/sdz/removable"
  touch "$work/sys/devices/sdz/sdz1/partition"
  ln -s "$work/sys/devices/sdz/sdz1" "$work/sys/class/sdz1"
  # The card's contents on a file system whose device reads /dev/sdz1 (only
  # a program given the table above takes it for a card).
  mount -t tmpfs -o size=1g /dev/sdz1 "$work/card"
  cardMounted=1
  cp -r "$card"/. "$work/card"/
fi

# start <run> <with card: 0 or 1>: one start, measured and ended.
start() {
  local run=$1 withCard=$2
  local user="$work/run$run-$withCard"
  mkdir -p "$user"/{home,config,cache,data,run,logs,tmp}
  chmod 700 "$user"/*
  local log="$user/logs/NubraStudio.log"
  local environment=(HOME="$user/home" XDG_CONFIG_HOME="$user/config" XDG_CACHE_HOME="$user/cache"
    XDG_DATA_HOME="$user/data" XDG_RUNTIME_DIR="$user/run" OSSARY_LOG_DIR="$user/logs" TMPDIR="$user/tmp"
    DISPLAY="$display" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0)
  local begin
  begin=$(now)
  if [ "$withCard" = 1 ]; then
    # The table above in place of the kernel's, for the program alone.
    unshare --mount --propagation private sh -c '
      mount --bind "$1" /sys/class/block && cd "$2" && shift 2 && exec env "$@" ./NubraStudio' \
      card "$work/sys/class" "$bin" "${environment[@]}" >/dev/null 2>&1 &
  else
    (cd "$bin" && exec env "${environment[@]}" ./NubraStudio >/dev/null 2>&1) &
  fi
  local pid=$! shown=""
  for _ in $(seq 12000); do
    if grep -q "main window shown" "$log" 2>/dev/null; then shown=$(now); break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  if [ -z "$shown" ]; then echo "run $run: no window" >&2; kill "$pid" 2>/dev/null || true; return; fi
  sleep "$settle"
  local before after rss
  before=$(switches "$pid")
  sleep "$idle"
  after=$(switches "$pid")
  rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
  kill -TERM "$pid"
  wait "$pid" || true
  set -- $before $after
  awk -v r="$run" -v c="$withCard" -v a="$begin" -v b="$shown" -v v0="$1" -v n0="$2" -v v1="$3" -v n1="$4" \
    -v t="$idle" -v m="$rss" \
    'BEGIN { printf "%d %d %.2f %.1f %.1f %.0f\n", r, c, b - a, (v1 - v0) / t, (n1 - n0) / t, m / 1024 }'
}

echo "run card start_s idle_wakeups_per_s preemptions_per_s rss_mb"
for run in $(seq "$runs"); do
  if [ -z "$card" ]; then
    start "$run" 0
  elif [ $((run % 2)) -eq 1 ]; then
    start "$run" 0
    start "$run" 1
  else
    start "$run" 1
    start "$run" 0
  fi
done
