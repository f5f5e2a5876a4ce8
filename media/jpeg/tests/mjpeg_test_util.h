// Test helpers: a decoder in its own exactly sized block, and pictures in
// exactly sized planes, so that AddressSanitizer sees any access outside them.
#ifndef MEDIA_JPEG_TESTS_MJPEG_TEST_UTIL_H
#define MEDIA_JPEG_TESTS_MJPEG_TEST_UTIL_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "mjpeg_dec.h"

struct Planes {
  int width = 0, height = 0;  // as the decoder reported them
  std::vector<uint8_t> y, u, v;
  bool operator==(const Planes& o) const {
    return width == o.width && height == o.height && y == o.y && u == o.u && v == o.v;
  }
};

class TestDecoder {
 public:
  // A decoder for the picture as MJPEGDEC_GetStreamInfo describes it, at
  // 1 / 2^shift of its size.
  int32_t Open(const std::vector<uint8_t>& picture, int32_t shift = 0) {
    MJPEGDEC_SAMPLING_INFO sampling{};
    MJPEGDEC_STREAM_INFO info{0, 0, &sampling};
    int32_t rc = MJPEGDEC_GetStreamInfo(picture.data(), int32_t(picture.size()), &info);
    if (rc != MJPEGDEC_OK) return rc;
    return Open(int32_t(info.width), int32_t(info.height), sampling.code, sampling.progressive, shift);
  }

  int32_t Open(int32_t width, int32_t height, uint32_t code, uint32_t progressive, int32_t shift = 0) {
    sampling_ = {code, code == MJPEGDEC_SAMPLING_GREY ? 1u : 3u, progressive};
    MJPEGDEC_PARAM param{nullptr, 0, width, height, &sampling_};
    int32_t rc = MJPEGDEC_GetMemSizeScaled(&param, shift);
    if (rc != MJPEGDEC_OK) return rc;
    // The caller's block: exactly the size asked for, filled as the facade does.
    memory_.reset(new uint8_t[param.size]);
    std::fill(memory_.get(), memory_.get() + param.size, uint8_t(0xC9));
    param.memory = memory_.get();
    // The scaled size, by ceiling division.
    width_ = (width + (1 << shift) - 1) >> shift;
    height_ = (height + (1 << shift) - 1) >> shift;
    return MJPEGDEC_CreateScaled(&param, shift, &handle_);
  }

  // Decodes into fresh planes of the created (scaled, even) size; the input is
  // handed over in a block of exactly its size.
  int32_t Decode(const std::vector<uint8_t>& picture, Planes* out) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[picture.size()]);
    std::copy(picture.begin(), picture.end(), data.get());
    int w = width_ & ~1, h = height_ & ~1;
    // Planes start with a pattern that no decoder output matches by chance.
    out->y.assign(size_t(w) * h, 0x5A);
    out->u.assign(size_t(w / 2) * (h / 2), 0x5A);
    out->v.assign(size_t(w / 2) * (h / 2), 0x5A);
    std::vector<uint8_t> none(1);  // a 0 x 0 picture still gets valid plane pointers
    MJPEGDEC_IO io{};
    io.plane[0] = out->y.empty() ? none.data() : out->y.data();
    io.plane[1] = out->u.empty() ? none.data() : out->u.data();
    io.plane[2] = out->v.empty() ? none.data() : out->v.data();
    io.data = data.get();
    io.length = int32_t(picture.size());
    int32_t rc = MJPEGDEC_Decode(handle_, &io);
    out->width = io.widthOut;
    out->height = io.heightOut;
    return rc;
  }

  void* handle() const { return handle_; }

 private:
  MJPEGDEC_SAMPLING_INFO sampling_{};
  std::unique_ptr<uint8_t[]> memory_;
  MJPEGDEC_HANDLE handle_ = nullptr;
  int32_t width_ = 0, height_ = 0;
};

#endif  // MEDIA_JPEG_TESTS_MJPEG_TEST_UTIL_H
