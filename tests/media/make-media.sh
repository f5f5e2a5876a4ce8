#!/usr/bin/env bash
# Makes the test media set into the given folder with Debian's tools (ffmpeg with
# libx264 and libx265, x264, cjpeg), next to each file its reference decoding:
#   <file>.framemd5   ffmpeg's MD5 of every decoded picture (I420, display order)
#   <file>.pcm        ffmpeg's decoding of the sound as raw signed 16-bit PCM
#   <file>.json       ffprobe's facts of the container and streams
#
# Usage: make-media.sh <output folder> [jobs]
#
# Every script in sets/ adds its own files. The sets are made side by side, up to
# <jobs> at once (default: the processors this process may run on). A set that
# reads or writes what another set makes names it in a header line
#   # needs: <set name> [<set name>...]
# and starts only when those are made; it is made again whenever they are.
# A set is made again only when its script, lib.sh, a module beside it or a set
# it needs changed (a stamp per set records the hash). Each set writes its
# output to .logs/<set>.log; the log of a failed set is printed, and the run
# fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make-media.sh <output folder> [jobs]}
jobs=${2:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "make-media: jobs must be a positive count, not '$jobs'" >&2; exit 2; }
mkdir -p "$out/.stamps" "$out/.logs"
out=$(cd "$out" && pwd)

for tool in ffmpeg ffprobe x264 x265 cjpeg djpeg sox md5sum; do
  command -v "$tool" >/dev/null || { echo "make-media: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done

declare -A script needs hash state pid_set started
names=()
for set in "$here"/sets/*.sh; do
  name=$(basename "$set" .sh)
  names+=("$name")
  script[$name]=$set
  needs[$name]=$(sed -n 's/^# needs:[[:space:]]*//p' "$set" | tr '\n' ' ')
done
for name in "${names[@]}"; do
  for need in ${needs[$name]}; do
    [ -n "${script[$need]:-}" ] || { echo "make-media: $name needs $need, which sets/ does not hold" >&2; exit 2; }
  done
done

# The hash of a set covers lib.sh and the Python modules beside it, its script
# and the hashes of the sets it needs, so a set is made again after any set it
# reads from.
libhash=$(cat "$here/lib.sh" "$here"/*.py | sha256sum | cut -d' ' -f1)
set_hash() {  # set_hash <name> <chain>: fills hash[name]
  local name=$1 chain=$2 need deps=""
  [ -n "${hash[$name]:-}" ] && return
  case " $chain " in *" $name "*) echo "make-media: sets need each other in a circle:$chain $name" >&2; exit 2 ;; esac
  for need in ${needs[$name]}; do
    set_hash "$need" "$chain $name"
    deps+="${hash[$need]} "
  done
  hash[$name]=$( { echo "$libhash $deps"; cat "${script[$name]}"; } | sha256sum | cut -d' ' -f1)
}

# States: todo (to be made), done (made or up to date), failed.
for name in "${names[@]}"; do
  set_hash "$name" ""
  stamp="$out/.stamps/$name"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${hash[$name]}" ]; then
    state[$name]=done
  else
    state[$name]=todo
  fi
done
up_to_date=0
for name in "${names[@]}"; do [ "${state[$name]}" = done ] && up_to_date=$((up_to_date + 1)); done
echo "make-media: ${#names[@]} sets, $up_to_date up to date, making the others with up to $jobs at once"

# cpu_seconds <name>: the user and system time of a made set's tools, from the
# second line of bash's `times` (its children), as "XmY.YYYs XmY.YYYs".
cpu_seconds() {
  sed -n 2p "$out/.logs/$1.times" 2>/dev/null \
    | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%.0f", t }'
}

# ready <name>: true when every set it needs is made.
ready() {
  local need
  for need in ${needs[$1]}; do [ "${state[$need]}" = done ] || return 1; done
}

start() {  # start <name>
  local name=$1
  rm -f "$out/.stamps/$name"
  rm -f "$out/.logs/$name.times"
  ( cd "$out" && MEDIA_OUT="$out" exec bash -euo pipefail -c 'source "$1"; source "$2"; times > "$3"' _ \
      "$here/lib.sh" "${script[$name]}" "$out/.logs/$name.times" ) > "$out/.logs/$name.log" 2>&1 < /dev/null &
  pid_set[$!]=$name
  started[$name]=$SECONDS
  state[$name]=running
  echo "make-media: making $name"
}

# Each set runs in its own process group (job control on), so that a run that
# is stopped also stops the tools of the sets still being made.
set -m
stop_running() {
  local pid
  for pid in "${!pid_set[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
}
trap 'stop_running; exit 130' INT
trap 'stop_running; exit 143' TERM
trap stop_running EXIT

failed=()
running=0
while :; do
  for name in "${names[@]}"; do
    [ "$running" -lt "$jobs" ] || break
    if [ "${state[$name]}" = todo ] && ready "$name"; then
      start "$name"
      running=$((running + 1))
    fi
  done
  [ "$running" -gt 0 ] || break
  rc=0
  wait -n -p pid || rc=$?
  name=${pid_set[$pid]}
  unset "pid_set[$pid]"
  running=$((running - 1))
  took=$((SECONDS - ${started[$name]}))
  if [ "$rc" -eq 0 ]; then
    echo "${hash[$name]}" > "$out/.stamps/$name"
    state[$name]=done
    echo "make-media: $name took $took s, $(cpu_seconds "$name") s of processor time"
  else
    state[$name]=failed
    failed+=("$name")
    echo "make-media: $name FAILED (exit $rc after $took s); its log, $out/.logs/$name.log:"
    sed 's/^/  | /' "$out/.logs/$name.log"
  fi
done

# Sets left to be made wait on a set that failed.
for name in "${names[@]}"; do
  if [ "${state[$name]}" = todo ]; then
    failed+=("$name")
    echo "make-media: $name NOT MADE: it needs ${needs[$name]}and one of those failed"
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "make-media: ${#failed[@]} of ${#names[@]} sets failed: ${failed[*]}" >&2
  exit 1
fi
echo "make-media: all ${#names[@]} sets made in $SECONDS s"
