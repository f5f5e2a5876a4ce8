# Sourced by the Kestrin benchmark scripts with their arguments
# [build dir (build/release)] [cache folder (build/bench-cache/kestrin)]:
# sets $build and $cache, and makes camera-like clips once into the cache.
build=${1:-build/release}
cache=${2:-build/bench-cache/kestrin}
mkdir -p "$cache"
# bench_tool <name>: the benchmark program's path, or an exit when unbuilt.
bench_tool() {
  [ -x "$build/bench/$1" ] || { echo "build $build/bench/$1 first (ninja -C $build $1)" >&2; exit 1; }
  echo "$build/bench/$1"
}
# clip <name> <lavfi source> <rate> <seconds> <key interval>: 1080p with some
# grain and AAC stereo sound, kept as $cache/<name>.mp4.
clip() {
  [ -s "$cache/$1.mp4" ] && return
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "$2=size=1920x1080:rate=$3,noise=alls=8:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$4" -c:v libx264 -preset veryfast -crf 20 \
    -g "$5" -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -y "$cache/$1.mp4.part.mp4"
  mv "$cache/$1.mp4.part.mp4" "$cache/$1.mp4"
}
