// Helpers of the encoder's tests: an encoder in a heap block, pictures padded
// to whole macroblocks, and cropping of the reconstruction.
#ifndef MEDIA_AVCENC_TESTS_AVCENC_TEST_UTIL_H
#define MEDIA_AVCENC_TESTS_AVCENC_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "avcenc.h"

namespace avcenc_test {

inline AvcEncParam DefaultParam() {
  AvcEncParam p{};
  p.rateMode = 0;
  p.minQp = 1;
  p.bitRate = 1000000;
  p.bufferSeconds = 30;
  p.frameRate = 25.0f;
  p.idrInterval = 25;
  p.preset = 5;
  return p;
}

// An encoder in a heap block of any alignment (offset by `skew` bytes).
class Encoder {
 public:
  Encoder(uint32_t width, uint32_t height, const AvcEncParam& param, size_t skew = 3) : param_(param) {
    setup_.width = width;
    setup_.height = height;
    setup_.param = &param_;
    getSizeResult_ = AvcEnc_GetMemSize(&setup_);
    if (getSizeResult_ != AVCENC_OK) return;
    block_.assign(setup_.memorySize + skew, 0);
    setup_.memory = block_.data() + skew;
    createResult_ = AvcEnc_Create(&setup_, &handle_);
  }
  bool ok() const { return getSizeResult_ == AVCENC_OK && createResult_ == AVCENC_OK; }
  int32_t createResult() const { return createResult_; }
  AvcEncHandle handle() const { return handle_; }
  uint32_t W() const { return (setup_.width + 15) & ~15u; }
  uint32_t H() const {
    return param_.fieldCoding ? (setup_.height + 31) & ~31u : (setup_.height + 15) & ~15u;
  }

  // Codes one padded picture (W x H luma, then Cb, Cr); appends its bytes.
  int32_t Encode(const uint8_t* picture, uint32_t request, std::vector<uint8_t>* stream, AvcEncResult* result,
                 uint32_t capacity = 4u << 20) {
    const uint8_t* planes[3] = {picture, picture + W() * H(), picture + W() * H() * 5 / 4};
    std::vector<uint8_t> out(capacity);
    AvcEncResult r{};
    r.request = request;
    AvcEncFrameIo io{};
    io.pictures = planes;
    io.output = out.data();
    io.capacity = capacity;
    io.result = &r;
    const int32_t rc = AvcEnc_EncodeFrame(handle_, &io);
    if (rc == AVCENC_OK) stream->insert(stream->end(), out.begin(), out.begin() + io.bytesWritten);
    else EXPECT_EQ(io.bytesWritten, 0u);
    if (result) *result = r;
    return rc;
  }

  // The reconstruction cropped as the stream signals it (4:2:0 crops by two
  // samples: an odd width or height shows one more column or row), planar I420.
  std::vector<uint8_t> Reconstruction() const {
    const uint32_t W = this->W(), H = this->H();
    std::vector<uint8_t> y(W * H), cb(W * H / 4), cr(W * H / 4);
    EXPECT_EQ(AvcEnc_GetReconstruction(handle_, y.data(), cb.data(), cr.data()), AVCENC_OK);
    const uint32_t w = (setup_.width + 1) & ~1u, h = (setup_.height + 1) & ~1u, cw = w / 2, ch = h / 2;
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < h; ++r) out.insert(out.end(), y.begin() + r * W, y.begin() + r * W + w);
    for (uint32_t r = 0; r < ch; ++r) out.insert(out.end(), cb.begin() + r * W / 2, cb.begin() + r * W / 2 + cw);
    for (uint32_t r = 0; r < ch; ++r) out.insert(out.end(), cr.begin() + r * W / 2, cr.begin() + r * W / 2 + cw);
    return out;
  }

 private:
  AvcEncParam param_;
  AvcEncSetup setup_{};
  std::vector<uint8_t> block_;
  AvcEncHandle handle_ = nullptr;
  int32_t getSizeResult_ = 0;
  int32_t createResult_ = 0;
};

// One width x height I420 picture padded to W x H by repeating the last
// column and row.
inline std::vector<uint8_t> Pad(const uint8_t* src, uint32_t w, uint32_t h, uint32_t W, uint32_t H) {
  std::vector<uint8_t> out(W * H * 3 / 2);
  auto plane = [](const uint8_t* s, uint32_t pw, uint32_t ph, uint32_t PW, uint32_t PH, uint8_t* d) {
    for (uint32_t y = 0; y < PH; ++y) {
      const uint8_t* row = s + (y < ph ? y : ph - 1) * pw;
      for (uint32_t x = 0; x < PW; ++x) d[y * PW + x] = row[x < pw ? x : pw - 1];
    }
  };
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  plane(src, w, h, W, H, out.data());
  plane(src + w * h, cw, ch, W / 2, H / 2, out.data() + W * H);
  plane(src + w * h + cw * ch, cw, ch, W / 2, H / 2, out.data() + W * H * 5 / 4);
  return out;
}

inline size_t FrameBytes(uint32_t w, uint32_t h) { return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2); }

}  // namespace avcenc_test

#endif  // MEDIA_AVCENC_TESTS_AVCENC_TEST_UTIL_H
