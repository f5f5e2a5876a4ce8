// Helpers of the tests of Tansoq's H.264 decoder: access units of an Annex B
// stream, and a decoder in its own block with one output picture.
#ifndef MEDIA_TQAVC_TESTS_TQAVC_TEST_UTIL_H
#define MEDIA_TQAVC_TESTS_TQAVC_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tqavcdec.h"

namespace tqavc_test {

using Bytes = std::vector<uint8_t>;

// NAL units as (offset of the header byte, end) pairs; a unit ends before the
// next start code and the zero bytes in front of it. A start code at the
// very end starts no unit.
inline std::vector<std::pair<size_t, size_t>> NalUnits(const Bytes& s) {
  std::vector<std::pair<size_t, size_t>> units;
  size_t i = 0;
  while (i + 3 < s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (!units.empty()) {
        size_t end = i;
        while (end > units.back().first && s[end - 1] == 0) --end;
        units.back().second = end;
      }
      units.push_back({i + 3, s.size()});
      i += 3;
    } else {
      ++i;
    }
  }
  return units;
}

// The stream cut into access units (start code included): a unit starts at
// a parameter set, an SEI or delimiter after a slice, or at a slice whose
// first_mb_in_slice is 0 (its first payload bit is 1) after a slice.
inline std::vector<Bytes> AccessUnits(const Bytes& s) {
  std::vector<Bytes> out;
  const auto units = NalUnits(s);
  bool sliceSeen = false;
  size_t start = 0;
  for (size_t k = 0; k < units.size(); ++k) {
    const size_t at = units[k].first;
    const int type = s[at] & 31;
    const bool slice = type == 1 || type == 5;
    const bool firstSlice = slice && at + 1 < s.size() && (s[at + 1] & 0x80);
    const size_t codeStart = at >= 4 && s[at - 4] == 0 ? at - 4 : at - 3;
    if (sliceSeen && (firstSlice || type == 6 || type == 7 || type == 8 || type == 9)) {
      out.emplace_back(s.begin() + static_cast<ptrdiff_t>(start), s.begin() + static_cast<ptrdiff_t>(codeStart));
      start = codeStart;
      sliceSeen = false;
    }
    if (slice) sliceSeen = true;
  }
  if (start < s.size()) out.emplace_back(s.begin() + static_cast<ptrdiff_t>(start), s.end());
  return out;
}

// The first sequence parameter set's NAL unit (header byte first).
inline Bytes FirstSps(const Bytes& s) {
  for (const auto& u : NalUnits(s))
    if ((s[u.first] & 31) == 7) return Bytes(s.begin() + static_cast<ptrdiff_t>(u.first),
                                             s.begin() + static_cast<ptrdiff_t>(u.second));
  return {};
}

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

inline Block AlignedBlock(size_t n) {
  return Block(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64)));
}

// A decoder of the coded size with `refs` reference frames, its block at
// `offset` bytes past a 64-byte boundary, and one output picture.
class Decoder {
 public:
  Decoder(int width, int height, int32_t refs = 2, size_t offset = 0) : width_(width), height_(height), refs_(refs) {
    TrAvcDecParam p{nullptr, 0, width, height, &refs_, nullptr};
    sized_ = TrAvcDec_GetMemSize(&p);
    if (sized_ != TRAVCDEC_OK) return;
    block_ = AlignedBlock(p.memorySize + offset);
    p.memory = block_.get() + offset;
    created_ = TrAvcDec_Create(&p, &handle_);
    const size_t luma = size_t(width) * height;
    picture_ = AlignedBlock(2 * luma + 256);
    y_ = picture_.get();
    u_ = y_ + (luma + 15) / 16 * 16;
    v_ = u_ + (luma / 4 + 15) / 16 * 16 + 16;
    v_ = y_ + ((v_ - y_) + 15) / 16 * 16;
  }
  int32_t created() const { return created_; }
  TrAvcDecContext* handle() const { return handle_; }
  TrAvcDecFrame Frame(const uint8_t* data, size_t n, int interleaved = 0) {
    TrAvcDecFrame f{};
    f.plane[0] = y_;
    f.plane[1] = u_;
    f.plane[2] = v_;
    f.data = data;
    f.length = static_cast<int32_t>(n);
    f.frameInfo = &info_;
    f.chromaInterleaved = interleaved;
    return f;
  }
  int32_t Decode(const Bytes& au, int interleaved = 0) {
    TrAvcDecFrame f = Frame(au.data(), au.size(), interleaved);
    const int32_t r = TrAvcDec_DecodeFrame(handle_, &f);
    outWidth_ = f.outWidth;
    outHeight_ = f.outHeight;
    interleaved_ = interleaved;
    return r;
  }
  // TrAvcDec_Drain into the same planes.
  int32_t Drain(int interleaved = 0) {
    TrAvcDecFrame f = Frame(nullptr, 0, interleaved);
    const int32_t r = TrAvcDec_Drain(handle_, &f);
    outWidth_ = f.outWidth;
    outHeight_ = f.outHeight;
    interleaved_ = interleaved;
    return r;
  }
  // The visible w x h picture of the last output, packed Y, Cb, Cr (chroma
  // (w + 1) / 2 x (h + 1) / 2), as ffmpeg writes it.
  Bytes Picture(int w, int h) const {
    Bytes out;
    for (int y = 0; y < h; ++y) out.insert(out.end(), y_ + size_t(y) * outWidth_, y_ + size_t(y) * outWidth_ + w);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2, pairs = outWidth_ / 2;
    for (int c = 0; c < 2; ++c) {
      for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
          out.push_back(interleaved_ ? u_[size_t(y) * 2 * pairs + 2 * x + c]
                                     : (c ? v_ : u_)[size_t(y) * pairs + x]);
        }
      }
    }
    return out;
  }
  uint8_t* plane(int i) const { return i == 0 ? y_ : i == 1 ? u_ : v_; }
  int32_t outWidth() const { return outWidth_; }
  int32_t outHeight() const { return outHeight_; }
  const TrAvcDecFrameInfo& info() const { return info_; }

 private:
  int width_, height_;
  int32_t refs_;
  int32_t sized_ = 0, created_ = 0;
  Block block_, picture_;
  TrAvcDecContext* handle_ = nullptr;
  uint8_t *y_ = nullptr, *u_ = nullptr, *v_ = nullptr;
  TrAvcDecFrameInfo info_{};
  int32_t outWidth_ = 0, outHeight_ = 0;
  int interleaved_ = 0;
};

}  // namespace tqavc_test

#endif  // MEDIA_TQAVC_TESTS_TQAVC_TEST_UTIL_H
