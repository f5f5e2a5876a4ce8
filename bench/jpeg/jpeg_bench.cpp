// Decodes the media set's 4000x3000 photo with the MJPEG decoder and with
// djpeg (-dct int) in one run, and prints both times and their ratio.
//
// Run it from the release build, after the media set was made there:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=ON
//   ninja -C build/release jpeg_bench
//   tests/media/make-media.sh build/release/media
//   build/release/bench/jpeg_bench [picture.jpg] [--runs=N]
//
// Our time covers what a photo import does: stream information, memory size,
// the block, creation and the decode into 4:2:0 planes (the file is already
// in memory). djpeg's covers its whole process: reading the file, decoding,
// colour conversion to RGB and writing the PPM to /dev/null.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mjpeg_dec.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One photo import; returns the decode result.
int32_t DecodeOnce(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* picture) {
  MJPEGDEC_SAMPLING_INFO sampling{};
  MJPEGDEC_STREAM_INFO info{0, 0, &sampling};
  int32_t rc = MJPEGDEC_GetStreamInfo(jpeg.data(), int32_t(jpeg.size()), &info);
  if (rc != MJPEGDEC_OK) return rc;
  MJPEGDEC_PARAM param{nullptr, 0, int32_t(info.width), int32_t(info.height), &sampling};
  if ((rc = MJPEGDEC_GetMemSize(&param)) != MJPEGDEC_OK) return rc;
  std::unique_ptr<uint8_t[]> memory(new uint8_t[param.size]);
  param.memory = memory.get();
  void* handle = nullptr;
  if ((rc = MJPEGDEC_Create(&param, &handle)) != MJPEGDEC_OK) return rc;
  size_t w = info.width & ~1u, h = info.height & ~1u;
  picture->resize(w * h * 3 / 2);
  MJPEGDEC_IO io{};
  io.plane[0] = picture->data();
  io.plane[1] = picture->data() + w * h;
  io.plane[2] = picture->data() + w * h * 5 / 4;
  io.data = jpeg.data();
  io.length = int32_t(jpeg.size());
  return MJPEGDEC_Decode(handle, &io);
}

// One decode of ours, in milliseconds.
double TimeOurs(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* picture) {
  auto t0 = Clock::now();
  if (DecodeOnce(jpeg, picture) != MJPEGDEC_OK) {
    std::fprintf(stderr, "jpeg_bench: the picture does not decode\n");
    std::exit(1);
  }
  return Ms(t0, Clock::now());
}

// One run of djpeg, in milliseconds.
double TimeDjpeg(const std::string& path) {
  std::string prog = "djpeg", dct = "-dct", mode = "int", out = "-outfile", null = "/dev/null", in = path;
  char* argv[] = {&prog[0], &dct[0], &mode[0], &out[0], &null[0], &in[0], nullptr};
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "jpeg_bench: cannot start djpeg (install libjpeg-turbo-progs)\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "jpeg_bench: djpeg failed on %s\n", path.c_str());
    std::exit(1);
  }
  return Ms(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = std::string(STUDIO_MEDIA_DIR) + "/jpeg/photo_exif_4000x3000.jpg";
  int runs = 15;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else {
      path = argv[i];
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "jpeg_bench: cannot read %s (make the media set first)\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // Runs alternate between the two decoders so that both meet the same load
  // on a shared machine; the first of each warms caches and is not counted.
  std::vector<uint8_t> picture;
  std::vector<double> ours, plain, djpeg;
  for (int i = 0; i <= runs; ++i) {
    double a = TimeOurs(jpeg, &picture);
    MJPEGDEC_SetFeatureMask(0);
    double b = TimeOurs(jpeg, &picture);
    MJPEGDEC_SetFeatureMask(~0u);
    double d = TimeDjpeg(path);
    if (i == 0) continue;
    ours.push_back(a);
    plain.push_back(b);
    djpeg.push_back(d);
  }

  std::printf("picture        %s (%zu bytes)\n", path.c_str(), jpeg.size());
  std::printf("ours           %8.2f ms  (median of %d)\n", Median(ours), runs);
  std::printf("ours, plain    %8.2f ms  (plain C++ kernels)\n", Median(plain));
  std::printf("djpeg -dct int %8.2f ms\n", Median(djpeg));
  std::printf("ratio djpeg / ours = %.2f\n", Median(djpeg) / Median(ours));
  return 0;
}
