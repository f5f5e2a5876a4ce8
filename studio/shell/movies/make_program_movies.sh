#!/usr/bin/env bash
# Makes the program's two built-in movies with ffmpeg:
#   <program folder>/StartPageBkgMoive.mp4  the start page's background, a
#       6-second loop of slowly moving orange and grey gradients with the
#       program's name, 960x540 at 25 frames per second, no sound;
#   <program folder>/Help/HelpGuide.mp4     the help dialog's video tutorial,
#       four 4-second cards (the steps from clips to an exported movie, in
#       English and Chinese), 640x360 at 25 frames per second, H.264 with a
#       silent AAC track (48 kHz stereo).
# Texts are drawn with the DejaVu Sans and WenQuanYi Micro Hei faces found
# through fontconfig.
#
#   make_program_movies.sh <ffmpeg> <program folder>
#
# Each movie is written under a temporary name and renamed when complete, so a
# failed or interrupted run leaves no half-made movie behind.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <ffmpeg> <program folder>" >&2
  exit 2
fi
ffmpeg=$1
out=$2
mkdir -p "$out/Help"

face() {
  local file
  file=$(fc-match -f '%{file}' "$1")
  if [ ! -f "$file" ]; then
    echo "$0: no font file for $1" >&2
    exit 1
  fi
  echo "$file"
}
latin=$(face 'DejaVu Sans:style=Bold')
cjk=$(face 'WenQuanYi Micro Hei:lang=zh-cn')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# text <file name> <text>: a text file for drawtext (no escaping needed).
text() { printf '%s' "$2" > "$work/$1"; }

encode() {
  local target=$1
  shift
  local tmp
  tmp="$(dirname "$target")/.$(basename "$target").part.mp4"
  "$ffmpeg" -hide_banner -nostdin -loglevel error -y "$@" \
    -c:v libx264 -preset veryfast -crf 28 -g 25 -pix_fmt yuv420p -movflags +faststart \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact "$tmp"
  mv -f "$tmp" "$target"
}

# The start page: the name in the upper part, the panel's buttons lie below.
text name.txt "NubraStudio"
text motto.txt "Clips in, movies out"
encode "$out/StartPageBkgMoive.mp4" \
  -f lavfi -i "gradients=size=960x540:rate=25:duration=6:speed=0.02:c0=0x313131:c1=0x5a3200:c2=0x1f1f1f:c3=0xf08300:nb_colors=4:seed=7" \
  -vf "drawtext=fontfile=$latin:textfile=$work/name.txt:fontsize=64:fontcolor=white:x=(w-text_w)/2:y=h*0.18,drawtext=fontfile=$latin:textfile=$work/motto.txt:fontsize=24:fontcolor=0xEBEBEB:x=(w-text_w)/2:y=h*0.18+84,format=yuv420p" \
  -t 6 -an

# The tutorial: one card per step, each fading in and out.
cards=(
  "1  Drop clips and photos onto the media library|1  把视频和照片拖到素材库"
  "2  Arrange them on the timeline and cut them|2  在时间线上排列并切割片段"
  "3  Add subtitles, music and transitions|3  添加字幕、音乐和转场"
  "4  Export the movie as an MP4 file|4  把影片导出为 MP4 文件"
)
inputs=()
filters=""
concat=""
i=0
for card in "${cards[@]}"; do
  text "en$i.txt" "${card%%|*}"
  text "zh$i.txt" "${card##*|}"
  inputs+=(-f lavfi -i "color=c=0x313131:size=640x360:rate=25:duration=4")
  filters+="[$i:v]drawtext=fontfile=$latin:text=NubraStudio:fontsize=20:fontcolor=0xF08300:x=24:y=20,"
  filters+="drawtext=fontfile=$latin:textfile=$work/en$i.txt:fontsize=22:fontcolor=white:x=(w-text_w)/2:y=h/2-36,"
  filters+="drawtext=fontfile=$cjk:textfile=$work/zh$i.txt:fontsize=24:fontcolor=0xEBEBEB:x=(w-text_w)/2:y=h/2+12,"
  filters+="fade=t=in:st=0:d=0.4,fade=t=out:st=3.6:d=0.4[c$i];"
  concat+="[c$i]"
  i=$((i + 1))
done
encode "$out/Help/HelpGuide.mp4" "${inputs[@]}" \
  -f lavfi -i "anullsrc=sample_rate=48000:channel_layout=stereo" \
  -filter_complex "${filters}${concat}concat=n=$i:v=1:a=0,format=yuv420p[v];[$i:a]aformat=channel_layouts=stereo[a]" \
  -map "[v]" -map "[a]" -t 16 -c:a aac -b:a 64k -ar 48000
