# Raw 4:2:0 pictures (yuv420p, no header) for the own H.264 encoder, made by
# ffmpeg: the test pattern and a natural-looking source (the Mandelbrot zoom
# with noise), small and odd sizes, one 1080p picture pair, an interlaced
# clip, and a 10-second clip for the rate control.

mkdir -p h264enc

raw() {  # raw <name> <source filter> <frames>
  "${FF[@]}" -f lavfi -i "$2" -frames:v "$3" -pix_fmt yuv420p -f rawvideo "h264enc/$1.yuv"
}

raw testsrc_qcif "testsrc2=size=176x144:rate=25" 6
raw mandel_cif "mandelbrot=size=352x288:rate=25,noise=alls=12:allf=t" 4
raw testsrc_odd "testsrc2=size=200x150:rate=25,noise=alls=20:allf=t" 4
raw mandel_tiny "mandelbrot=size=33x17:rate=25" 3
raw testsrc_1080 "testsrc2=size=1920x1080:rate=25,noise=alls=8:allf=t" 2
raw interlaced_sd "testsrc2=size=352x288:rate=25,tinterlace=mode=interleave_top,noise=alls=6:allf=t" 4
raw rate_clip "mandelbrot=size=176x144:rate=15,noise=alls=6:allf=t" 150
# Moving natural-looking sources for the P pictures: a fast pan over the
# Mandelbrot picture (odd size, large vectors, content entering at the
# borders) and the same pan interlaced.
raw pan_odd "mandelbrot=size=640x480:rate=25,noise=alls=4:allf=t,crop=w=200:h=150:x='40+n*11':y='30+n*7'" 10
raw pan_interlaced "mandelbrot=size=640x640:rate=50,noise=alls=4:allf=t,crop=w=352:h=288:x='20+n*5':y='20+n*6',tinterlace=mode=interleave_top" 12
