#!/usr/bin/env bash
# grvdec refuses a pipe, a folder and an endless device in every mode: it
# ends at once, non-zero, with one line on stderr naming the path.
#   not_a_file.sh <grvdec>
set -u
grvdec=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/pipe.264"
status=0
for path in "$dir/pipe.264" "$dir" /dev/zero; do
  for mode in "" --grv --hevc; do
    # A regression that blocks or reads for ever is ended by the timeout.
    timeout 10 "$grvdec" $mode "$path" >/dev/null 2>"$dir/err"
    code=$?
    lines=$(wc -l < "$dir/err")
    if [ "$code" = 0 ] || [ "$code" = 124 ] || [ "$code" -ge 128 ] || [ "$lines" != 1 ] || ! grep -qF "$path" "$dir/err"; then
      echo "grvdec $mode $path: exit $code, stderr:" >&2
      cat "$dir/err" >&2
      status=1
    fi
  done
done
exit $status
