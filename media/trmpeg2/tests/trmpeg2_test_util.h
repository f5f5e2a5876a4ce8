// Helpers of Tansoq's MPEG-2 decoder tests: a decoder in its own block with
// one output picture, and the pictures of a stream put into display order.
#ifndef MEDIA_TRMPEG2_TESTS_TRMPEG2_TEST_UTIL_H
#define MEDIA_TRMPEG2_TESTS_TRMPEG2_TEST_UTIL_H

#include <cstdint>
#include <vector>

#include "mpeg2/tests/mpeg2_test_util.h"
#include "trmpeg2dec.h"

namespace trmpeg2_test {

using mpeg2_test::AccessUnits;
using mpeg2_test::AlignedBlock;
using mpeg2_test::Block;
using mpeg2_test::OutputPicture;

class Decoder {
 public:
  Decoder(int width, int height) : out_(width, height) {
    TrMpeg2DecParam p{nullptr, 0, width, height};
    TrMpeg2Dec_GetMemSize(&p);
    block_ = AlignedBlock(p.memorySize);
    p.memory = block_.get();
    created_ = TrMpeg2Dec_Create(&p, &handle_);
  }
  int32_t created() const { return created_; }
  TrMpeg2DecContext* handle() const { return handle_; }
  TrMpeg2DecIo Io(const uint8_t* data, size_t n) {
    TrMpeg2DecIo io{};
    out_.Set(io.plane[0]);
    io.data = data;
    io.length = static_cast<int32_t>(n);
    return io;
  }
  int32_t Decode(const uint8_t* data, size_t n) {
    TrMpeg2DecIo io = Io(data, n);
    return TrMpeg2Dec_Decode(handle_, &io);
  }
  // The last picture written, packed Y, Cb, Cr.
  std::vector<uint8_t> Picture() const { return out_.Packed(); }
  size_t PictureSize() const { return out_.size(); }

 private:
  OutputPicture out_;
  Block block_;
  TrMpeg2DecContext* handle_ = nullptr;
  int32_t created_ = 0;
};

// The coding type (1 I, 2 P, 3 B) of the first picture header in a unit, 0
// without one.
inline int PictureType(const uint8_t* d, size_t n) {
  for (size_t i = 0; i + 5 < n; ++i) {
    if (!d[i] && !d[i + 1] && d[i + 2] == 1 && d[i + 3] == 0) return (d[i + 5] >> 3) & 7;
  }
  return 0;
}

// Every picture of a stream, one call per access unit, put into display
// order the way a caller of the decoder does: a B picture goes out at once,
// an I or P picture when the next one comes, the last at the end. *failures
// counts calls that failed with another code than TRMPEG2DEC_E_STREAM (a
// call that gives no picture, as the first field of a pair).
inline std::vector<std::vector<uint8_t>> DecodeAll(Decoder& d, const std::vector<uint8_t>& stream,
                                                   int* failures = nullptr) {
  std::vector<std::vector<uint8_t>> out, held;
  int bad = 0;
  for (const auto& u : AccessUnits(stream)) {
    const uint8_t* data = stream.data() + u.first;
    const int32_t r = d.Decode(data, u.second);
    if (r != TRMPEG2DEC_OK) {
      if (r != TRMPEG2DEC_E_STREAM) ++bad;
      continue;
    }
    if (PictureType(data, u.second) == 3) {
      out.push_back(d.Picture());
      continue;
    }
    for (auto& p : held) out.push_back(std::move(p));
    held.assign(1, d.Picture());
  }
  for (auto& p : held) out.push_back(std::move(p));
  if (failures) *failures = bad;
  return out;
}

}  // namespace trmpeg2_test

#endif  // MEDIA_TRMPEG2_TESTS_TRMPEG2_TEST_UTIL_H
