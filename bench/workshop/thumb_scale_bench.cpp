// Speed of the thumbnail scaler on 1920 x 1080 -> 256 x 144 (4:2:0).
//   thumb_scale_bench <in.yuv> <out.yuv>   scales every 1080p frame of a raw
//                                          file (whole-process runs beside ffmpeg)
//   thumb_scale_bench --in-process [N]     N scales of one frame in memory
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "PictureScaler.h"

namespace {

constexpr int kW = 1920, kH = 1080, kOutW = 256, kOutH = 144;
constexpr size_t kIn = size_t{kW} * kH * 3 / 2, kOut = size_t{kOutW} * kOutH * 3 / 2;

// Scales every whole frame read from in and writes the small frames to out.
int ScaleFile(const char* in, const char* out) {
  FILE* source = fopen(in, "rb");
  FILE* target = fopen(out, "wb");
  if (source == nullptr || target == nullptr) {
    fprintf(stderr, "cannot open %s or %s\n", in, out);
    return 1;
  }
  std::vector<uint8_t> frame(kIn), thumb(kOut);
  ScaleDownParam request{frame.data(), kW, kH, thumb.data(), kOutW, kOutH};
  long count = 0;
  for (; fread(frame.data(), kIn, 1, source) == 1; ++count) {
    if (ScaleDownPicture(&request) != kScaleDownOk || fwrite(thumb.data(), kOut, 1, target) != 1) return 1;
  }
  fclose(source);
  fclose(target);
  fprintf(stderr, "%ld frames\n", count);
  return 0;
}

// Times n scales of one frame already in memory (after a few untimed ones),
// and prints the mean and the fastest.
int InProcess(int n) {
  std::vector<uint8_t> frame(kIn), thumb(kOut);
  for (size_t row = 0; row < kIn / kW; ++row)
    for (size_t col = 0; col < kW; ++col) frame[row * kW + col] = static_cast<uint8_t>((row * 3 + col) ^ (col >> 3));
  ScaleDownParam request{frame.data(), kW, kH, thumb.data(), kOutW, kOutH};
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 5; ++i) ScaleDownPicture(&request);
  double fastest = 1e30, sum = 0;
  for (int i = 0; i < n; ++i) {
    const Clock::time_point start = Clock::now();
    if (ScaleDownPicture(&request) != kScaleDownOk) return 1;
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    sum += us;
    fastest = us < fastest ? us : fastest;
  }
  printf("in process (warm): %.1f us per frame, fastest %.1f us, over %d frames\n", sum / n, fastest, n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "--in-process") == 0) return InProcess(argc > 2 ? atoi(argv[2]) : 2000);
  if (argc == 3) return ScaleFile(argv[1], argv[2]);
  fprintf(stderr, "usage: thumb_scale_bench <in.yuv> <out.yuv> | --in-process [N]\n");
  return 2;
}
