// Helpers of the MPEG-2 decoder's tests: a decoder in its own block, the
// access units of an elementary stream, and a whole-stream decoding.
#ifndef MEDIA_MPEG2_TESTS_MPEG2_TEST_UTIL_H
#define MEDIA_MPEG2_TESTS_MPEG2_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "mpeg2/mpeg2_internal.h"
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

// One output picture of a decoder: Y, Cb and Cr planes, each 16-byte
// aligned, rows packed (chroma at half the width and height).
class OutputPicture {
 public:
  OutputPicture(int width, int height)
      : luma_(size_t(width) * height), chroma_(size_t(width / 2) * (height / 2)) {
    block_ = AlignedBlock(luma_ + 2 * chroma_ + 64);
    planes_[0] = block_.get();
    planes_[1] = planes_[0] + (luma_ + 15) / 16 * 16;
    planes_[2] = planes_[1] + (chroma_ + 15) / 16 * 16;
  }
  void Set(uint8_t* dst[3]) const {
    for (int i = 0; i < 3; ++i) dst[i] = planes_[i];
  }
  // The picture packed Y, Cb, Cr.
  std::vector<uint8_t> Packed() const {
    std::vector<uint8_t> out(planes_[0], planes_[0] + luma_);
    out.insert(out.end(), planes_[1], planes_[1] + chroma_);
    out.insert(out.end(), planes_[2], planes_[2] + chroma_);
    return out;
  }
  size_t size() const { return luma_ + 2 * chroma_; }

 private:
  size_t luma_, chroma_;
  Block block_;
  uint8_t* planes_[3] = {};
};

// One decoder with its block and one output picture.
class Decoder {
 public:
  Decoder(int width, int height) : width_(width), height_(height), out_(width, height) {
    MPEG2DEC_PARAM p{nullptr, 0, width, height};
    MPEG2DEC_GetMemSize(&p);
    block_ = AlignedBlock(static_cast<size_t>(p.memorySize));
    p.memory = block_.get();
    created_ = MPEG2DEC_Create(&p, &handle_);
  }
  int32_t created() const { return created_; }
  Mpeg2DecContext* handle() const { return handle_; }

  MPEG2DEC_IO Io(const uint8_t* data, size_t n) {
    MPEG2DEC_IO io{};
    out_.Set(io.picture[0]);
    io.input = data;
    io.inputLength = static_cast<int32_t>(n);
    return io;
  }
  int32_t Decode(const uint8_t* data, size_t n) {
    viewed_ = false;
    MPEG2DEC_IO io = Io(data, n);
    return MPEG2DEC_Decode(handle_, &io);
  }
  int32_t Flush() {
    viewed_ = false;
    MPEG2DEC_IO io = Io(nullptr, 0);
    return MPEG2DEC_Flush(handle_, &io);
  }
  // The calls that give the decoder's own planes; the picture of a kOk
  // result is kept packed (Picture()).
  media::Result DecodeView(const uint8_t* data, size_t n) {
    MPEG2DEC_IO io = Io(data, n);
    return KeepView(media::Mpeg2Dec_DecodeView(handle_, &io, &view_));
  }
  media::Result FlushView() {
    MPEG2DEC_IO io = Io(nullptr, 0);
    return KeepView(media::Mpeg2Dec_FlushView(handle_, &io, &view_));
  }
  // The last picture written (or, after a view call, given), packed Y, Cb, Cr.
  std::vector<uint8_t> Picture() const { return viewed_ ? viewPicture_ : out_.Packed(); }
  size_t PictureSize() const { return out_.size(); }

 private:
  media::Result KeepView(media::Result r) {
    viewed_ = true;
    viewPicture_.clear();
    if (r != media::kOk) return r;
    for (int c = 0; c < 3; ++c) {
      const int w = c ? width_ / 2 : width_, h = c ? height_ / 2 : height_;
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = view_.plane[c] + size_t(y) * size_t(view_.stride[c]);
        viewPicture_.insert(viewPicture_.end(), row, row + w);
      }
    }
    return r;
  }

  int width_, height_;
  bool viewed_ = false;
  media::Mpeg2DecView view_{};
  std::vector<uint8_t> viewPicture_;
  OutputPicture out_;
  Block block_;
  Mpeg2DecContext* handle_ = nullptr;
  int32_t created_ = 0;
};

// Every picture of a stream in output order: one call per access unit, then
// flushes until nothing is held; view: through the calls that give the
// decoder's own planes.
inline std::vector<std::vector<uint8_t>> DecodeAll(Decoder& d, const std::vector<uint8_t>& stream,
                                                   int* failures = nullptr, bool view = false) {
  std::vector<std::vector<uint8_t>> out;
  int bad = 0;
  for (const auto& u : AccessUnits(stream)) {
    const int32_t r = view ? mpeg2::ExportedCode(d.DecodeView(stream.data() + u.first, u.second))
                           : d.Decode(stream.data() + u.first, u.second);
    if (r == MPEG2DEC_OK) {
      out.push_back(d.Picture());
    } else if (r != MPEG2DEC_E_STREAM) {
      ++bad;
    }
  }
  while ((view ? d.FlushView() == media::kOk : d.Flush() == MPEG2DEC_OK)) out.push_back(d.Picture());
  if (failures) *failures = bad;
  return out;
}

}  // namespace mpeg2_test

#endif  // MEDIA_MPEG2_TESTS_MPEG2_TEST_UTIL_H
