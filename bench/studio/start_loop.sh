#!/usr/bin/env bash
# Starts the real program many times as a user does, and catches the start
# that hangs or crashes. Each desktop is a private Xvfb display (1920x1080)
# with a session bus and a window manager: openbox, or xfwm4 with its
# compositor on. On each, the program starts STARTS times, half of the
# desktops with a camera card present. A start is timed from the launch to
# its main window on the screen (managed and viewable), then the window is
# closed as the window manager's close button does, and the program must end
# with status 0 (a second close after 5 s is counted apart).
#   A start with no window after SLOW_SECONDS: its threads' backtraces
#   (gdb) are saved, and it is given up to HANG_SECONDS in all.
#   A crash (a fatal signal, or a status other than 0): the crash handler's
#   reports, the log and the program's output are saved.
# The same user starts the program again and again: the user's folders stay
# from one start to the next, and every FRESH_EVERY-th start (the first
# included) is a new user's. The camera card is a memory file system named as
# a card's partition, which the program sees through a stand-in for the
# kernel's block-device table that calls it removable, both in a mount
# namespace of the program's own (needs the right to mount: root), so the
# machine's mounts stay as they were.
# Usage: start_loop.sh <program folder (bin/)> <window_watch> <out folder>
# Environment: STARTS (per desktop and card, 75), DESKTOPS ("openbox xfwm4"),
# CARDS ("0 1"), CARD (a card folder; make_card.sh makes one in the out folder
# when unset), SLOW_SECONDS (10), HANG_SECONDS (120), FRESH_EVERY (10).
# Output: <out>/starts.txt, one line a start (desktop card run fresh seconds
# status closes, and the seconds between the window shown and the first close), <out>/summary.txt (count, median, 95th percentile and
# maximum per desktop and card, and every start over 5 s, failed or closed
# twice), and <out>/<desktop>-<card>-<run>/ for each such start. Pin it as the user's machine would run it
# (taskset -c 6,7 on a loaded machine). A long run: not part of the tests.
set -euo pipefail
bin=$(cd "${1:?program folder}" && pwd)
watch=$(readlink -f "${2:?window_watch}")
out=$(mkdir -p "${3:?out folder}" && cd "$3" && pwd)
starts=${STARTS:-75}
desktops=${DESKTOPS:-openbox xfwm4}
cards=${CARDS:-0 1}
slow=${SLOW_SECONDS:-10}
hang=${HANG_SECONDS:-120}
freshEvery=${FRESH_EVERY:-10}
here=$(cd "$(dirname "$0")" && pwd)
title=Tarnix

work=$(mktemp -d)
children=()
lingered=0  # starts whose first close was not acted on
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

card=${CARD:-}
if [[ " $cards " == *" 1 "* && -z "$card" ]]; then
  card="$out/card"
  [ -d "$card/DCIM" ] || "$here/make_card.sh" "$card"
fi
# The block-device table the program reads: sdz, removable, with its
# partition sdz1.
mkdir -p "$work/sys/devices/sdz/sdz1" "$work/sys/class"
echo 1 >"$work/sys/devices/sdz/removable"
touch "$work/sys/devices/sdz/sdz1/partition"
ln -s "$work/sys/devices/sdz/sdz1" "$work/sys/class/sdz1"

now() { date +%s.%N; }
# The crash handler's reports in the user's folder <home>.
reports() { { find "$1/data/Tarnix" -maxdepth 1 -name '*.dmp' 2>/dev/null || true; } | wc -l; }

# A private X server, kept in children; its name ":N" in DISPLAY.
start_display() {
  local fifo="$work/displayfd" number=""
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >"$work/xvfb.log" 2>&1 &
  children+=($!)
  read -r number <"$fifo" || true
  if [ -z "$number" ]; then
    echo "Xvfb gave no display: $(cat "$work/xvfb.log")" >&2
    exit 1
  fi
  export DISPLAY=":$number"
}

# wait_exit <pid> <seconds> <variable>: true when the process ended within
# the time, its status then in the variable.
wait_exit() {
  local pid=$1 guard finished="" rc=0
  sleep "$2" &
  guard=$!
  wait -n -p finished "$pid" "$guard" || rc=$?
  kill "$guard" 2>/dev/null || true
  wait "$guard" 2>/dev/null || true
  [ "$finished" = "$pid" ] || return 1
  printf -v "$3" '%s' "$rc"
}

# save_state <pid> <folder> <name>: the display's windows and the process's
# threads into <folder>/<name>_windows.txt and <name>_threads.txt (no threads
# for an empty pid).
save_state() {
  mkdir -p "$2"
  {
    echo "shown: $(cat "$work/shown" 2>/dev/null)  closed: $(cat "$work/closed" 2>/dev/null)"
    xprop -root _NET_CLIENT_LIST
    xwininfo -root -tree
  } >"$2/$3_windows.txt" 2>&1 || true
  if [ -n "$1" ]; then gdb -p "$1" -batch -ex "thread apply all bt" >"$2/$3_threads.txt" 2>&1 || true; fi
}

# run <desktop> <card> <run> <home> <fresh>: one start, timed and ended; one
# line on starts.txt.
run() {
  local desktop=$1 withCard=$2 n=$3 user=$4 fresh=$5
  local keep="$out/$desktop-$withCard-$n"
  local log="$user/logs/NubraStudio.log" output="$work/output"
  local environment=(HOME="$user/home" XDG_CONFIG_HOME="$user/config" XDG_CACHE_HOME="$user/cache"
    XDG_DATA_HOME="$user/data" XDG_RUNTIME_DIR="$user/run" OSSARY_LOG_DIR="$user/logs" TMPDIR="$user/tmp"
    QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0)
  local reportsBefore
  reportsBefore=$(reports "$user")
  rm -f "$work/begin"
  # The launch time is taken in the program's own process, just before it
  # becomes the program (the card's file system is filled before that).
  if [ "$withCard" = 1 ]; then
    unshare --mount --propagation private sh -c '
      mount --bind "$1" /sys/class/block && mount -t tmpfs -o size=1g /dev/sdz1 "$2" && cp -r "$3"/. "$2"/ &&
      cd "$4" && date +%s.%N >"$5" && shift 5 && exec env "$@" ./NubraStudio' \
      card "$work/sys/class" "$work/mnt" "$card" "$bin" "$work/begin" "${environment[@]}" >"$output" 2>&1 &
  else
    sh -c 'cd "$1" && date +%s.%N >"$2" && shift 2 && exec env "$@" ./NubraStudio' \
      start "$bin" "$work/begin" "${environment[@]}" >"$output" 2>&1 &
  fi
  local pid=$! status=0 shown="" glance=-
  if "$watch" shown "$title" $((slow * 1000)) >"$work/shown"; then
    shown=$(now)
  elif kill -0 "$pid" 2>/dev/null; then
    mkdir -p "$keep"
    save_state "$pid" "$keep" slow
    cp "$log" "$keep/" 2>/dev/null || true
    if "$watch" shown "$title" $(((hang - slow) * 1000)) >"$work/shown"; then shown=$(now); fi
  fi
  if [ -n "$shown" ]; then
    # A user's glance at the window before closing it: at once, or a moment
    # later while the start's own work may still run.
    glance=0.$((RANDOM % 10))
    sleep "$glance"
    "$watch" close "$title" >"$work/closed" || echo "no window titled $title to close" >>"$output"
  else
    : >"$work/closed"
    kill -TERM "$pid" 2>/dev/null || true
  fi
  # Closed, the program must end on its own. One still running 5 s later has
  # its windows (and, the first few times, its threads) saved and is closed
  # once more, as a user clicks again; one still running 10 s after that is
  # saved again and killed.
  local closes=1
  if ! wait_exit "$pid" 5 status; then
    lingered=$((lingered + 1))
    if [ "$lingered" -le 5 ]; then save_state "$pid" "$keep" close_1; else save_state "" "$keep" close_1; fi
    if [ -n "$shown" ]; then
      closes=2
      "$watch" close "$title" >"$work/closed" || echo "no window titled $title to close again" >>"$output"
    fi
    if ! wait_exit "$pid" 10 status; then
      save_state "$pid" "$keep" close_2
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" || status=$?
    fi
  fi
  local begin seconds=-1
  begin=$(cat "$work/begin" 2>/dev/null || echo "")
  if [ -n "$shown" ] && [ -n "$begin" ]; then seconds=$(awk -v a="$begin" -v b="$shown" 'BEGIN { printf "%.3f", b - a }'); fi
  local reportsAfter
  reportsAfter=$(reports "$user")
  if [ "$status" != 0 ] || [ -z "$shown" ] || [ "$closes" != 1 ] || [ "$reportsAfter" != "$reportsBefore" ]; then
    mkdir -p "$keep"
    cp "$output" "$keep/output.txt"
    cp "$log" "$keep/" 2>/dev/null || true
    cp "$user/data/Tarnix"/*.dmp "$keep/" 2>/dev/null || true
  fi
  echo "$desktop $withCard $n $fresh $seconds $status $closes $glance" | tee -a "$out/starts.txt"
}

# desktop <name> <card>: a display and a session with the window manager,
# and STARTS starts on it.
desktop() {
  local name=$1 withCard=$2
  start_display
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile | head -2 | tr '\n' ' ')
  export DBUS_SESSION_BUS_ADDRESS=${bus%% *}
  local busPid=${bus#* }
  children+=(${busPid% })
  if [ "$name" = xfwm4 ]; then
    xfwm4 --compositor=on --sm-client-disable >"$work/wm.log" 2>&1 &
    children+=($!)
    "$watch" wm 20000 composited
  else
    openbox --sm-disable >"$work/wm.log" 2>&1 &
    children+=($!)
    "$watch" wm 20000
  fi
  mkdir -p "$work/mnt"
  local user="" fresh
  for n in $(seq "$starts"); do
    fresh=0
    if [ $(((n - 1) % freshEvery)) = 0 ]; then
      user="$work/user-$name-$withCard-$n"
      mkdir -p "$user"/{home,config,cache,data,run,logs,tmp}
      chmod 700 "$user"/*
      fresh=1
    fi
    run "$name" "$withCard" "$n" "$user" "$fresh"
  done
  # This desktop's server, bus and manager end here.
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  children=()
}

: >"$out/starts.txt"
for name in $desktops; do
  for withCard in $cards; do desktop "$name" "$withCard"; done
done

# Count, median, 95th percentile and maximum per desktop and card, the starts
# that failed and the ones whose first close was not acted on; then those
# starts and every one over 5 s.
{
  echo "desktop card starts median_s p95_s max_s failed closed_twice"
  for name in $desktops; do
    for withCard in $cards; do
      awk -v d="$name" -v c="$withCard" '$1 == d && $2 == c { print $5, $6, $7 }' "$out/starts.txt" | sort -g |
        awk -v d="$name" -v c="$withCard" '
          { n++; if ($3 != 1) twice++; if ($1 < 0 || $2 != 0) bad++; else t[++m] = $1 }
          END {
            if (m == 0) { printf "%s %s %d - - - %d %d\n", d, c, n, bad, twice; exit }
            p = int(0.95 * m + 0.999999); if (p < 1) p = 1
            med = m % 2 ? t[(m + 1) / 2] : (t[m / 2] + t[m / 2 + 1]) / 2
            printf "%s %s %d %.2f %.2f %.2f %d %d\n", d, c, n, med, t[p], t[m], bad, twice
          }'
    done
  done
  echo "starts over 5 s, failed or closed twice:"
  awk '$5 > 5 || $5 < 0 || $6 != 0 || $7 != 1' "$out/starts.txt"
} | tee "$out/summary.txt"
