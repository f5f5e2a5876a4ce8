# Coded streams that the RTP and AVI muxer tests packetise and write, and
# that the RTP splitter tests read back. Into tqrtp/:
#   cif_ip.264       H.264 byte stream, CIF 25 fps, 30 pictures, a key
#                    picture every 10 (access units well above one RTP
#                    packet, so that they travel in fragments)
#   cif_ip.264.units offset and size of each access unit, one "pos size
#                    key" line each (ffprobe's packets of the raw stream)
#   cif_ip.264.framemd5  ffmpeg's decoding, one MD5 per picture
#   tone.aac         AAC-LC in ADTS, 44100 Hz stereo, 1 s
#   tone.alaw        G.711 A-law, 8000 Hz mono, 1.2 s
#   q50.jpg          JPEG of quality 50 (standard tables), CIF, with .framemd5
mkdir -p tqrtp

"${FF[@]}" -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 30 -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -profile:v main -bf 0 -g 10 -keyint_min 10 -sc_threshold 0 -qp 18 \
  -x264-params threads=1 -bsf:v h264_mp4toannexb -f h264 tqrtp/cif_ip.264
ffprobe -v error -f h264 -show_entries packet=pos,size,flags -of compact=p=0 tqrtp/cif_ip.264 \
  | awk -F'|' '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
                 printf "%d %d %d\n", v["pos"], v["size"], index(v["flags"], "K") ? 1 : 0 }' > tqrtp/cif_ip.264.units
"${FF[@]}" -i tqrtp/cif_ip.264 -f framemd5 tqrtp/cif_ip.264.framemd5

"${FF[@]}" -f lavfi -i "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=1" \
  -c:a aac -b:a 128k -f adts tqrtp/tone.aac
"${FF[@]}" -f lavfi -i "sine=frequency=500:sample_rate=8000:duration=1.2" -c:a pcm_alaw -f alaw tqrtp/tone.alaw

# A baseline JPEG of the standard tables scaled to quality 50 and the
# standard Huffman tables (cjpeg's defaults), 4:2:0, CIF; the frame of MJPEG
# over RTP. Beside it ffmpeg's decoding, one MD5.
"${FF[@]}" -f lavfi -i testsrc2=size=352x288 -frames:v 1 -c:v ppm -f image2 tqrtp/pic.ppm
cjpeg -quality 50 -outfile tqrtp/q50.jpg tqrtp/pic.ppm
"${FF[@]}" -i tqrtp/q50.jpg -f framemd5 tqrtp/q50.jpg.framemd5
rm -f tqrtp/pic.ppm
