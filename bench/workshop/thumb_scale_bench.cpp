// Speed of the thumbnail scaler on 1920 x 1080 -> 256 x 144 (4:2:0).
//   thumb_scale_bench <in.yuv> <out.yuv>   scales every 1080p frame of a raw
//                                          file (whole-process runs beside ffmpeg)
//   thumb_scale_bench --in-process [N]     N scales of one frame in memory
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "VTRDS_DownSmpOneFrame.h"

namespace {

constexpr int kW = 1920, kH = 1080, kOutW = 256, kOutH = 144;
constexpr size_t kIn = size_t{kW} * kH * 3 / 2, kOut = size_t{kOutW} * kOutH * 3 / 2;

int ScaleFile(const char* in, const char* out) {
  FILE* fi = fopen(in, "rb");
  FILE* fo = fopen(out, "wb");
  if (!fi || !fo) {
    fprintf(stderr, "cannot open %s or %s\n", in, out);
    return 1;
  }
  std::vector<uint8_t> buf(kIn), small(kOut);
  int frames = 0;
  while (fread(buf.data(), 1, kIn, fi) == kIn) {
    VTRDS_FRAME_PARAM p{buf.data(), kW, kH, small.data(), kOutW, kOutH};
    if (VTRDS_DownSmpOneFrame(&p) != VTRDS_OK) return 1;
    fwrite(small.data(), 1, kOut, fo);
    ++frames;
  }
  fclose(fi);
  fclose(fo);
  fprintf(stderr, "%d frames\n", frames);
  return 0;
}

int InProcess(int n) {
  std::vector<uint8_t> src(kIn), small(kOut);
  uint32_t x = 12345;
  for (size_t i = 0; i < kIn; ++i) {
    x = x * 1103515245u + 12345u;
    src[i] = static_cast<uint8_t>((i % kW) / 8 + (x >> 28));
  }
  double best = 1e9, total = 0;
  for (int i = 0; i < n + 3; ++i) {
    VTRDS_FRAME_PARAM p{src.data(), kW, kH, small.data(), kOutW, kOutH};
    const auto t0 = std::chrono::steady_clock::now();
    if (VTRDS_DownSmpOneFrame(&p) != VTRDS_OK) return 1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (i < 3) continue;  // warm-up
    total += ms;
    if (ms < best) best = ms;
  }
  printf("in process: %.4f ms per frame (best %.4f) over %d frames\n", total / n, best, n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "--in-process") == 0) return InProcess(argc > 2 ? atoi(argv[2]) : 2000);
  if (argc == 3) return ScaleFile(argv[1], argv[2]);
  fprintf(stderr, "usage: thumb_scale_bench <in.yuv> <out.yuv> | --in-process [N]\n");
  return 2;
}
