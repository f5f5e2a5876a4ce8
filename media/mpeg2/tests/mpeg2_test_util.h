// Helpers of the MPEG-2 decoder's tests: a decoder in its own block, the
// access units of an elementary stream, and a whole-stream decoding.
#ifndef MEDIA_MPEG2_TESTS_MPEG2_TEST_UTIL_H
#define MEDIA_MPEG2_TESTS_MPEG2_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "mpeg2dec.h"

namespace mpeg2_test {

// The access units of a stream: each starts at a sequence, group or picture
// header and holds one picture's header and slices.
inline std::vector<std::pair<size_t, size_t>> AccessUnits(const std::vector<uint8_t>& s) {
  std::vector<std::pair<size_t, size_t>> units;
  size_t start = 0;
  bool hasPicture = false;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
    const uint8_t code = s[i + 3];
    if ((code == 0xB3 || code == 0xB8 || code == 0x00) && hasPicture) {
      units.emplace_back(start, i - start);
      start = i;
      hasPicture = false;
    }
    if (code == 0x00) hasPicture = true;
    i += 3;
  }
  if (start < s.size()) units.emplace_back(start, s.size() - start);
  return units;
}

struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, AlignedFree>;

inline Block AlignedBlock(size_t n) {
  return Block(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64)));
}

// One decoder with its block and one output picture.
class Decoder {
 public:
  Decoder(int width, int height) : width_(width), height_(height) {
    MPEG2DEC_PARAM p{nullptr, 0, width, height};
    MPEG2DEC_GetMemSize(&p);
    block_ = AlignedBlock(static_cast<size_t>(p.memorySize));
    p.memory = block_.get();
    created_ = MPEG2DEC_Create(&p, &handle_);
    const size_t luma = size_t(width) * height, chroma = size_t(width / 2) * (height / 2);
    picture_ = AlignedBlock(luma + 2 * chroma + 64);
    y_ = picture_.get();
    u_ = y_ + (luma + 15) / 16 * 16;
    v_ = u_ + (chroma + 15) / 16 * 16;
    size_ = luma + 2 * chroma;
  }
  int32_t created() const { return created_; }
  Mpeg2DecContext* handle() const { return handle_; }

  MPEG2DEC_IO Io(const uint8_t* data, size_t n) {
    MPEG2DEC_IO io{};
    io.picture[0][0] = y_;
    io.picture[0][1] = u_;
    io.picture[0][2] = v_;
    io.input = data;
    io.inputLength = static_cast<int32_t>(n);
    return io;
  }
  int32_t Decode(const uint8_t* data, size_t n) {
    MPEG2DEC_IO io = Io(data, n);
    return MPEG2DEC_Decode(handle_, &io);
  }
  int32_t Flush() {
    MPEG2DEC_IO io = Io(nullptr, 0);
    return MPEG2DEC_Flush(handle_, &io);
  }
  // The last picture written, packed Y, Cb, Cr.
  std::vector<uint8_t> Picture() const {
    const size_t luma = size_t(width_) * height_, chroma = size_t(width_ / 2) * (height_ / 2);
    std::vector<uint8_t> out(y_, y_ + luma);
    out.insert(out.end(), u_, u_ + chroma);
    out.insert(out.end(), v_, v_ + chroma);
    return out;
  }
  size_t PictureSize() const { return size_; }

 private:
  int width_, height_;
  Block block_, picture_;
  Mpeg2DecContext* handle_ = nullptr;
  int32_t created_ = 0;
  uint8_t *y_ = nullptr, *u_ = nullptr, *v_ = nullptr;
  size_t size_ = 0;
};

// Every picture of a stream in output order: one call per access unit, then
// flushes until nothing is held.
inline std::vector<std::vector<uint8_t>> DecodeAll(Decoder& d, const std::vector<uint8_t>& stream,
                                                   int* failures = nullptr) {
  std::vector<std::vector<uint8_t>> out;
  int bad = 0;
  for (const auto& u : AccessUnits(stream)) {
    const int32_t r = d.Decode(stream.data() + u.first, u.second);
    if (r == MPEG2DEC_OK) {
      out.push_back(d.Picture());
    } else if (r != MPEG2DEC_E_STREAM) {
      ++bad;
    }
  }
  while (d.Flush() == MPEG2DEC_OK) out.push_back(d.Picture());
  if (failures) *failures = bad;
  return out;
}

}  // namespace mpeg2_test

#endif  // MEDIA_MPEG2_TESTS_MPEG2_TEST_UTIL_H
