# Camera-like 1080p clips that keep the H.264 decoder busy (a grainy moving
# pattern at a high bit rate), for the stop of a running video file session:
# 60 pictures per second with B pictures (the driver decodes with 2 threads)
# and 120 per second (4 threads). Each with its framemd5.
mkdir -p stop

# busy <name> <rate> <pictures> <x264 options>
busy() {
  "${FF[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=$2" \
    -vf "noise=alls=10:allf=t,format=yuv420p" -frames:v "$3" \
    -c:v libx264 -threads 1 -preset veryfast -crf 20 -x264-params "$4" \
    -fflags +bitexact -flags +bitexact "stop/$1.mp4"
  ref_video "stop/$1.mp4"
}

busy busy_1080p60 60 48 "keyint=30:min-keyint=30:scenecut=0:bframes=2"
busy busy_1080p120 120 48 "keyint=60:min-keyint=60:scenecut=0:bframes=0"
