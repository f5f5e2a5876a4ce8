// Helpers of the MPEG-4 decoder's tests: access units of an elementary
// stream and a decoder in a vector-owned block.
#ifndef MEDIA_MPEG4_TESTS_MPEG4_TEST_UTIL_H
#define MEDIA_MPEG4_TESTS_MPEG4_TEST_UTIL_H

#include <cstdint>
#include <vector>

#include "mpeg4_dec.h"

namespace mpeg4_test {

// Splits a raw stream into access units, each ending with one VOP (the
// headers before a VOP go with it).
inline std::vector<std::vector<uint8_t>> SplitUnits(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> units;
  size_t start = 0;
  bool haveVop = false;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    if (haveVop) {
      units.emplace_back(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(i));
      start = i;
      haveVop = false;
    }
    if (s[i + 3] == 0xb6) haveVop = true;
  }
  if (start < s.size()) units.emplace_back(s.begin() + static_cast<long>(start), s.end());
  return units;
}

// A decoder over its own block, with one picture buffer.
struct Decoder {
  std::vector<uint8_t> memory;
  Mpeg4DecContext* handle = nullptr;
  int width = 0, height = 0;
  std::vector<uint8_t> picture;

  int32_t Create(int w, int h) {
    width = w;
    height = h;
    MPEG4DEC_PARAM p{nullptr, 0, w, h};
    int32_t r = MPEG4DEC_GetMemSize(&p);
    if (r != MPEG4DEC_OK) return r;
    memory.assign(static_cast<size_t>(p.size), 0xa5);
    p.memory = memory.data();
    picture.assign(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2), 0);
    return MPEG4DEC_Create(&p, &handle);
  }
  void Planes(MPEG4DEC_IO* io) {
    const size_t luma = static_cast<size_t>(width) * height;
    io->plane[0][0] = picture.data();
    io->plane[0][1] = picture.data() + luma;
    io->plane[0][2] = picture.data() + luma + static_cast<size_t>(width / 2) * (height / 2);
  }
  int32_t Decode(const std::vector<uint8_t>& unit, MPEG4DEC_IO* io) {
    *io = MPEG4DEC_IO{};
    Planes(io);
    io->data = unit.data();
    io->length = static_cast<int32_t>(unit.size());
    return MPEG4DEC_Decode(handle, io);
  }
  int32_t Flush(MPEG4DEC_IO* io) {
    *io = MPEG4DEC_IO{};
    Planes(io);
    return MPEG4DEC_Flush(handle, io);
  }
};

}  // namespace mpeg4_test

#endif  // MEDIA_MPEG4_TESTS_MPEG4_TEST_UTIL_H
