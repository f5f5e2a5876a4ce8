# Raw pictures and PCM that Tansoq's pipeline tests encode into MP4 files; the
# written files are checked with ffprobe and ffmpeg at test time.
mkdir -p tansoq

# Planar 4:2:0 pictures (Y, U, V), a moving test pattern: CIF, and a size that
# is a multiple of 8 but not of 16.
"${FF[@]}" -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 50 -pix_fmt yuv420p -f rawvideo tansoq/cif_50.yuv
"${FF[@]}" -f lavfi -i testsrc2=size=360x200:rate=25 -frames:v 30 -pix_fmt yuv420p -f rawvideo tansoq/odd_360x200_30.yuv

# 16-bit PCM: 2.2 s of a mono tone at 44100 Hz (longer than the pictures), and
# 2 s of a stereo pair of tones at 48000 Hz.
"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2.2" -af volume=0.5 \
  -f s16le -acodec pcm_s16le tansoq/tone_mono_44100.pcm
"${FF[@]}" -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=48000:d=2" \
  -f s16le -acodec pcm_s16le tansoq/tone_stereo_48000.pcm
