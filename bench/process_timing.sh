# Sourced by the whole-process benchmark scripts: one timed process and the
# median of a column of numbers.

# timed_run <GNU time format> <command...>: runs the command (its output
# dropped, its messages kept aside) under GNU time with that format and
# prints "microseconds <what time wrote>"; when the command fails, prints
# the command and its messages and fails (status 1).
timed_run() {
  local format=$1 begin end log err
  shift
  log=$(mktemp)
  err=$(mktemp)
  begin=$(date +%s%N)
  if ! /usr/bin/time -f "$format" -o "$log" "$@" > /dev/null 2> "$err"; then
    echo "run failed: $*" >&2
    cat "$err" >&2
    rm -f "$log" "$err"
    return 1
  fi
  end=$(date +%s%N)
  echo "$(( (end - begin) / 1000 )) $(tail -n 1 "$log")"
  rm -f "$log" "$err"
}

# median: the median of the first numbers of the lines on standard input
# (the mean of the middle two for an even count).
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
