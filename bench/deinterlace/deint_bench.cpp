// Speed of the deinterlacer (mode 0, strength 3, as the video wrappers use it).
//   deint_bench <width> <height> <in.yuv> <out.yuv>   deinterlaces every
//       interleaved 4:2:0 frame of a raw file (whole-process runs beside
//       ffmpeg, deint_bench.sh). STUDIO_CPU_TIER=plain pins the plain kernels.
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "deinterlace.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: deint_bench <width> <height> <in.yuv> <out.yuv>\n");
    return 2;
  }
  const int w = atoi(argv[1]), h = atoi(argv[2]);
  if (w <= 0 || h <= 0) {
    fprintf(stderr, "bad size\n");
    return 2;
  }
  FILE* fi = fopen(argv[3], "rb");
  FILE* fo = fopen(argv[4], "wb");
  if (!fi || !fo) {
    fprintf(stderr, "cannot open %s or %s\n", argv[3], argv[4]);
    return 1;
  }
  DEINTERLACE_PARAM p{static_cast<uint32_t>(w), static_cast<uint32_t>(h), nullptr, 0};
  if (DEINTERLACE_GetMemSize(&p) != DEINTERLACE_OK) return 1;
  std::vector<uint8_t> block(p.size + 64);
  p.memory = block.data();
  DeinterlaceContext* d = nullptr;
  if (DEINTERLACE_Create(&p, &d) != DEINTERLACE_OK) {
    fprintf(stderr, "size refused\n");
    return 1;
  }
  const size_t luma = size_t(w) * h, chroma = luma / 4, frame = luma + 2 * chroma;
  std::vector<uint8_t> in(frame), out(frame);
  int frames = 0;
  while (fread(in.data(), 1, frame, fi) == frame) {
    const uint8_t* u = in.data() + luma;
    const uint8_t* v = u + chroma;
    DEINTERLACE_IO io{in.data(), u, v, in.data() + w, u + w / 2, v + w / 2, out.data(), out.data() + luma,
                      out.data() + luma + chroma, 2 * w, w, w, w / 2, 0, 3};
    if (DEINTERLACE_Process(d, &io) != DEINTERLACE_OK || fwrite(out.data(), 1, frame, fo) != frame) return 1;
    ++frames;
  }
  fclose(fi);
  fclose(fo);
  fprintf(stderr, "%d frames\n", frames);
  return frames > 0 ? 0 : 1;
}
