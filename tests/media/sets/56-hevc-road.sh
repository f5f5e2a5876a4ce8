# H.265 clips with AAC sound in MP4, as cameras make them, for the decode road
# (demultiplexer, video decoder facade, video file session, timeline and
# export). Each with:
#   <file>.framemd5   ffmpeg's MD5 of every picture in display order, with its time
#   <file>.json       ffprobe's facts of the streams
# intra.mp4 is all-intra with a size the stream crops (346 x 198 of 352 x 200);
# intra_1080.mp4 all-intra at the size and rate the timeline composes at;
# gop.mp4 has key frames every 24 pictures and B pictures as a pyramid.
mkdir -p hevc_road

# hevc_clip <name> <width> <height> <rate> <seconds> <x265 params> <sound rate> <channels>
hevc_clip() {
  local name=$1 w=$2 h=$3 rate=$4 seconds=$5 params=$6 srate=$7 channels=$8
  local e="0.4*sin(2*PI*440*t)"
  [ "$channels" = 2 ] && e="$e|0.3*sin(2*PI*660*t+1)"
  "${FF[@]}" -f lavfi -i "testsrc2=size=${w}x${h}:rate=$rate:duration=$seconds" \
    -f lavfi -i "aevalsrc=$e:s=$srate:d=$seconds" -pix_fmt yuv420p \
    -c:v libx265 -x265-params "log-level=error:$params" -tag:v hvc1 \
    -c:a aac -b:a 64k -aac_pns 0 -fflags +bitexact -flags +bitexact "hevc_road/$name.mp4"
}

hevc_clip intra 346 198 25 1.2 "keyint=1" 48000 2
hevc_clip intra_1080 1920 1080 30 1 "keyint=1:qp=36" 48000 2
hevc_clip gop 320 240 25 2.4 "keyint=24:min-keyint=24:scenecut=0:bframes=3:b-pyramid=1" 44100 1

cd hevc_road
for f in *.mp4; do
  ref_video "$f"
  ref_probe "$f"
done
cd ..
