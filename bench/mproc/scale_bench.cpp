// Speed of the picture scaler (4:2:0).
//   mproc_scale_bench <in.yuv> <out.yuv>   scales every 1080p frame of a raw
//                                          file to 720p (whole-process runs
//                                          beside ffmpeg, scale_bench.sh)
//   mproc_scale_bench --in-process [N]     N frames 1080p -> 720p and 2160p ->
//                                          1080p in process beside swscale's
//                                          bilinear filter; prints
//                                          speed = swscale time / ours
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "mproc.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kW = 1920, kH = 1080, kOutW = 1280, kOutH = 720;
constexpr size_t kIn = size_t{kW} * kH * 3 / 2, kOut = size_t{kOutW} * kOutH * 3 / 2;

int ScaleFile(const char* in, const char* out) {
  FILE* fi = fopen(in, "rb");
  FILE* fo = fopen(out, "wb");
  if (!fi || !fo) {
    fprintf(stderr, "cannot open %s or %s\n", in, out);
    return 1;
  }
  MPROC_CONTEXT* h = nullptr;
  if (MPROC_Create(&h) != MPROC_OK) return 1;
  std::vector<uint8_t> buf(kIn);
  int frames = 0;
  while (fread(buf.data(), 1, kIn, fi) == kIn) {
    MPROC_PICTURE p{buf.data(), static_cast<int32_t>(kIn), kW, kH, 0, 0, kOutW, kOutH, 0};
    if (MPROC_ScalePicture(h, &p) != MPROC_OK) return 1;
    fwrite(buf.data(), 1, kOut, fo);
    ++frames;
  }
  MPROC_Destroy(h);
  fclose(fi);
  fclose(fo);
  fprintf(stderr, "%d frames\n", frames);
  return 0;
}

// A smooth picture with noise, the kind of content the scaler meets.
std::vector<uint8_t> Scene(int w, int h) {
  const size_t n = static_cast<size_t>(w) * h * 3 / 2;
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>((i % w) * 200 / w + (x >> 28));
  }
  return v;
}

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One size pair, in process on both sides: our scaler (MPROC_ScalePicture,
// which also copies the result back into the caller's picture) against
// swscale's bilinear filter into its own planes, both single-threaded. Rounds
// alternate ours and swscale so both are equally warm; each round times one
// frame of each after the same untimed input copy.
int InProcessCase(int w, int h, int ow, int oh, int n) {
  const size_t inBytes = static_cast<size_t>(w) * h * 3 / 2;
  const std::vector<uint8_t> src = Scene(w, h);
  std::vector<uint8_t> buf(inBytes), peerOut(static_cast<size_t>(ow) * oh * 3 / 2);
  MPROC_CONTEXT* ctx = nullptr;
  if (MPROC_Create(&ctx) != MPROC_OK) return 1;
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, ow, oh, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  if (!sws) return 1;
  const uint8_t* const srcPlanes[3] = {src.data(), src.data() + size_t{1} * w * h,
                                       src.data() + size_t{1} * w * h * 5 / 4};
  const int srcStrides[3] = {w, w / 2, w / 2};
  uint8_t* const dstPlanes[3] = {peerOut.data(), peerOut.data() + size_t{1} * ow * oh,
                                 peerOut.data() + size_t{1} * ow * oh * 5 / 4};
  const int dstStrides[3] = {ow, ow / 2, ow / 2};
  std::vector<double> ours, peer;
  for (int i = 0; i < n + 3; ++i) {
    memcpy(buf.data(), src.data(), inBytes);
    MPROC_PICTURE p{buf.data(), static_cast<int32_t>(inBytes), w, h, 0, 0, ow, oh, 0};
    auto t0 = std::chrono::steady_clock::now();
    if (MPROC_ScalePicture(ctx, &p) != MPROC_OK) return 1;
    const double o = Ms(t0);
    t0 = std::chrono::steady_clock::now();
    sws_scale(sws, srcPlanes, srcStrides, 0, h, dstPlanes, dstStrides);
    const double s = Ms(t0);
    if (i < 3) continue;  // warm-up
    ours.push_back(o);
    peer.push_back(s);
  }
  sws_freeContext(sws);
  MPROC_Destroy(ctx);
  const double mo = Median(ours), ms = Median(peer);
  printf("in process %dx%d -> %dx%d, median of %d frames: ours %.3f ms, swscale bilinear %.3f ms, "
         "speed (swscale time / ours, above 1 = ours faster) %.2f\n",
         w, h, ow, oh, n, mo, ms, ms / mo);
  return 0;
}

int InProcess(int n) {
  if (InProcessCase(1920, 1080, 1280, 720, n) != 0) return 1;
  return InProcessCase(3840, 2160, 1920, 1080, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "--in-process") == 0) return InProcess(argc > 2 ? atoi(argv[2]) : 200);
  if (argc == 3) return ScaleFile(argv[1], argv[2]);
  fprintf(stderr, "usage: mproc_scale_bench <in.yuv> <out.yuv> | --in-process [N]\n");
  return 2;
}
