// Fuzz target over the MJPEG decoder: stream information, then a decoder
// sized from it decoding the input twice (private data on), and a decoder
// made for a fixed picture kind decoding the same bytes.
//
// Option --tier=plain runs the plain C++ kernels instead of the best ones.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "mjpeg_dec.h"
#include "studio_cpu.h"

namespace {

// Larger pictures are skipped: they cost memory and time, not coverage.
constexpr uint64_t kMaxPixels = uint64_t(1) << 18;

// Decoder blocks, each exactly as large as asked for, kept by size for the
// next input that asks for the same (a fresh block per input would spend the
// run in the allocator).
uint8_t* BlockOfSize(uint32_t n) {
  static std::map<uint32_t, std::unique_ptr<uint8_t[]>> blocks;
  auto it = blocks.find(n);
  if (it != blocks.end()) return it->second.get();
  if (blocks.size() >= 32) blocks.clear();
  return blocks.emplace(n, std::unique_ptr<uint8_t[]>(new uint8_t[n])).first->second.get();
}

void DecodeWith(int32_t width, int32_t height, uint32_t code, uint32_t progressive,
                const uint8_t* data, size_t size) {
  MJPEGDEC_SAMPLING_INFO sampling{code, 3, progressive};
  MJPEGDEC_PARAM param{nullptr, 0, width, height, &sampling};
  if (MJPEGDEC_GetMemSize(&param) != MJPEGDEC_OK) return;
  param.memory = BlockOfSize(param.size);
  void* handle = nullptr;
  if (MJPEGDEC_Create(&param, &handle) != MJPEGDEC_OK) return;
  MJPEGDEC_EnableUserData(handle, 1);
  size_t w = size_t(width) & ~size_t(1), h = size_t(height) & ~size_t(1);
  std::vector<uint8_t> y(w * h + 1), u(w * h / 4 + 1), v(w * h / 4 + 1);
  MJPEGDEC_IO io{};
  io.plane[0] = y.data();
  io.plane[1] = u.data();
  io.plane[2] = v.data();
  io.data = data;
  io.length = int32_t(size);
  for (int round = 0; round < 2; ++round) {
    MJPEGDEC_Decode(handle, &io);
    const uint8_t* user = nullptr;
    int32_t n = MJPEGDEC_GetUserData(handle, &user);
    if (n > 0) {
      volatile uint8_t sink = 0;
      for (int32_t i = 0; i < n; ++i) sink = sink ^ user[i];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp((*argv)[i], "--tier=plain") == 0) {
      StudioCpu_SetMask(0);
      for (int j = i; j + 1 < *argc; ++j) (*argv)[j] = (*argv)[j + 1];
      --*argc;
      break;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (size_t(1) << 30)) return 0;
  MJPEGDEC_SAMPLING_INFO sampling{};
  MJPEGDEC_STREAM_INFO info{0, 0, &sampling};
  if (MJPEGDEC_GetStreamInfo(data, int32_t(size), &info) == MJPEGDEC_OK &&
      uint64_t(info.width) * info.height <= kMaxPixels) {
    DecodeWith(int32_t(info.width), int32_t(info.height), sampling.code, sampling.progressive, data, size);
  }
  DecodeWith(48, 32, MJPEGDEC_SAMPLING_420, uint32_t(size & 1), data, size);
  return 0;
}
